/*
 * Hands out outside-body masks per volume, computing each on a job. request() records a running
 * entry and starts the job, whose completion stores the mask in that entry and emits maskReady.
 * Entries are keyed by raw address but hold the volume weakly, so lookups also check expiry. A
 * timer, active only while entries exist, clears out dead ones.
 */
#include "vrt3d/AirMaskCache.h"

#include "render/OutsideBodyMask.h"

#include "services/jobs.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace {
constexpr double kMarginMm = 3.0;
}

AirMaskCache::AirMaskCache(QObject* parent) : QObject(parent)
{
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, &AirMaskCache::dropExpired);
}

AirMaskCache* AirMaskCache::instance()
{
    // The QPointer turns null when the application object deletes its child, so no dangling cache
    // is returned.
    static QPointer<AirMaskCache> cache;
    if (!cache)
        cache = new AirMaskCache(QCoreApplication::instance());
    return cache;
}

AirMaskCache::Entry* AirMaskCache::find(const render::MprVolume* volume)
{
    // Entries of volumes that are gone are dropped first, so an address reused by a new volume is
    // never served the old mask.
    dropExpired();
    for (auto& e : m_entries)
        if (e.first == volume && !e.second.volume.expired())
            return &e.second;
    return nullptr;
}

void AirMaskCache::dropExpired()
{
    std::vector<Mask> dropped;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A running entry stays even if its volume has expired, because the job's completion still
        // has to find it.
        if (!it->second.running && it->second.volume.expired()) {
            if (it->second.mask)
                dropped.push_back(std::move(it->second.mask));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_entries.empty())
        m_sweep.stop();
    // Moving the masks into the job keeps a last reference from freeing its buffer on the GUI
    // thread.
    if (!dropped.empty())
        jobs::detach([dropped = std::move(dropped)]() mutable { dropped.clear(); });
}

AirMaskCache::Mask AirMaskCache::ready(const render::MprVolume* volume) const
{
    for (const auto& e : m_entries)
        if (e.first == volume && !e.second.volume.expired())
            return e.second.mask;
    return nullptr;
}

AirMaskCache::Mask AirMaskCache::request(const std::shared_ptr<const render::MprVolume>& volume)
{
    if (!volume || !volume->isValid())
        return nullptr;
    if (Entry* e = find(volume.get())) {
        if (e->volume.lock() == volume)
            return e->mask;
    }
    // Added before the job starts, so a repeated request finds this entry and gets null instead of
    // starting a second computation.
    m_entries.push_back({volume.get(), Entry{volume, nullptr, true}});
    ++m_started;
    if (!m_sweep.isActive())
        m_sweep.start();
    const render::MprVolume* key = volume.get();
    jobs::run(
        this,
        [volume]() -> Mask {
            return std::make_shared<const render::VoxelMask>(render::computeOutsideBodyMask(*volume, kMarginMm));
        },
        [this, key](const Mask& mask) {
            // Looked up again by key, since the vector may have reallocated or erased entries
            // meanwhile.
            for (auto& e : m_entries)
                if (e.first == key && e.second.running) {
                    e.second.running = false;
                    e.second.mask = mask;
                }
            emit maskReady(key);
        });
    return nullptr;
}
