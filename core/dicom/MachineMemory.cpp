#include "dicom/MachineMemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>

#include <unistd.h>

namespace dicom {

namespace {

std::atomic<qint64> availableOverride{-1};

// First number of a small text file; -1 when missing or not a number ("max" included).
qint64 readNumber(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 v = f.readAll().trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : -1;
}

struct CgroupLimit {
    qint64 limit = -1; // smallest limit on the way to the root
    qint64 usage = -1; // usage of the group that set it
};

CgroupLimit cgroupLimitIn(const QByteArray& selfCgroup, const QString& cgroupRoot)
{
    CgroupLimit result;
    const QList<QByteArray> lines = selfCgroup.split('\n');
    for (const QByteArray& line : lines) {
        // cgroup v2: "0::/path"; v1: "N:memory:/path"
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const bool v2 = parts[0] == "0" && parts[1].isEmpty();
        const bool v1 = parts[1].split(',').contains("memory");
        if (!v2 && !v1)
            continue;
        QString group = QString::fromUtf8(parts.mid(2).join(':'));
        const QString root = v2 ? cgroupRoot : cgroupRoot + QStringLiteral("/memory");
        const QString limitFile = v2 ? QStringLiteral("memory.max") : QStringLiteral("memory.limit_in_bytes");
        const QString usageFile = v2 ? QStringLiteral("memory.current") : QStringLiteral("memory.usage_in_bytes");
        // Walk from the process's group up to the root; the tightest limit wins.
        for (int guard = 0; guard < 64; ++guard) {
            const QString dir = root + (group == QLatin1String("/") ? QString() : group);
            const qint64 limit = readNumber(dir + QLatin1Char('/') + limitFile);
            // v1 reports "no limit" as a huge number near 2^63.
            if (limit > 0 && limit < (qint64(1) << 60) && (result.limit < 0 || limit < result.limit)) {
                result.limit = limit;
                result.usage = readNumber(dir + QLatin1Char('/') + usageFile);
            }
            if (group.isEmpty() || group == QLatin1String("/"))
                break;
            const int slash = group.lastIndexOf(QLatin1Char('/'));
            group = slash <= 0 ? QStringLiteral("/") : group.left(slash);
        }
        if (result.limit > 0)
            break;
    }
    return result;
}

CgroupLimit cgroupLimit()
{
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly))
        return CgroupLimit();
    return cgroupLimitIn(self.readAll(), QStringLiteral("/sys/fs/cgroup"));
}

qint64 memAvailable()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.size() >= 2 ? parts[1].toLongLong(&ok) : -1;
        return ok ? kib * 1024 : -1;
    }
    return -1;
}

} // namespace

qint64 MachineMemory::physicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    qint64 bytes = pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
    const CgroupLimit cg = cgroupLimit();
    if (cg.limit > 0 && (bytes == 0 || cg.limit < bytes))
        bytes = cg.limit;
    return bytes;
}

qint64 MachineMemory::cgroupLimitBytes(const QByteArray& selfCgroup, const QString& cgroupRoot)
{
    return cgroupLimitIn(selfCgroup, cgroupRoot).limit;
}

qint64 MachineMemory::availableBytes()
{
    const qint64 forced = availableOverride.load();
    if (forced >= 0)
        return forced;
    qint64 available = memAvailable();
    const CgroupLimit cg = cgroupLimit();
    if (cg.limit > 0 && cg.usage >= 0) {
        const qint64 room = std::max<qint64>(cg.limit - cg.usage, 0);
        available = available < 0 ? room : std::min(available, room);
    }
    return available;
}

bool MachineMemory::canAllocate(qint64 bytes)
{
    if (bytes < 0)
        return false;
    const qint64 available = availableBytes();
    if (available < 0)
        return true; // unknown: let the allocation itself decide
    return bytes <= available;
}

void MachineMemory::setAvailableOverride(qint64 bytes)
{
    availableOverride.store(bytes < 0 ? -1 : bytes);
}

} // namespace dicom
