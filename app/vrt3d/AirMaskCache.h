#pragma once
// The outside-air mask of a shared volume, computed once per volume as a pool job and shared
// by every view that shows it (the CPU and GPU pages of a window, windows of the same volume).
// A mask (a bit per voxel) is kept while its volume lives and let go of soon after it goes.
// GUI thread only.

#include "render/MprVolume.h"
#include "render/VoxelMask.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

class AirMaskCache : public QObject
{
    Q_OBJECT
public:
    using Mask = std::shared_ptr<const render::VoxelMask>;

    static AirMaskCache* instance();

    // The mask when it is ready; otherwise null, and its computation is started (once) and
    // maskReady follows. The volume is kept alive by the task, not by the cache.
    Mask request(const std::shared_ptr<const render::MprVolume>& volume);
    // The ready mask of a volume, or null; starts nothing.
    Mask ready(const render::MprVolume* volume) const;

    // Number of computations started since the process began (for tests and benchmarks).
    int computationsStarted() const { return m_started; }

signals:
    void maskReady(const render::MprVolume* volume);

private:
    explicit AirMaskCache(QObject* parent);
    struct Entry {
        std::weak_ptr<const render::MprVolume> volume;
        Mask mask;
        bool running = false;
    };
    Entry* find(const render::MprVolume* volume);
    // Lets go of the masks whose volumes are gone; the buffers are freed on the pool.
    void dropExpired();
    std::vector<std::pair<const render::MprVolume*, Entry>> m_entries;
    int m_started = 0;
    // Nothing tells the cache when a volume goes (its windows and the volume cache let go of it
    // elsewhere): a look now and then while it keeps entries.
    QTimer m_sweep;
};
