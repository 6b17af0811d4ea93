#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace dicom {

// What the machine lets this process use, asked before large pixel data is decoded or volumes
// are built. On Linux a cgroup memory limit smaller than the installed memory counts as the
// machine's size.
class MachineMemory {
public:
    // Installed physical memory, or the cgroup limit when smaller; 0 when unknown.
    static qint64 physicalBytes();
    // The tightest memory limit on the way from the process's group (the text of
    // /proc/self/cgroup) to the root of the cgroup tree mounted at cgroupRoot; -1 when none.
    static qint64 cgroupLimitBytes(const QByteArray& selfCgroup, const QString& cgroupRoot);
    // Memory that can still be taken without swapping or meeting the cgroup limit; -1 when unknown.
    static qint64 availableBytes();
    // Whether an allocation of this many bytes can be made without the process being killed for it.
    static bool canAllocate(qint64 bytes);
    // Tests pin the available memory (negative: measure again).
    static void setAvailableOverride(qint64 bytes);
};

} // namespace dicom
