#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "render/VoxelCodes.h"

#include <vector>

namespace render {

// What the machine lets this process use. On Linux a cgroup memory limit smaller than the
// installed memory counts as the machine's size.
class SystemMemory {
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

    // voxels becomes count zeros, or stays empty (false) when the machine has no room for them:
    // checked before touching the memory, since an overcommitted allocation is only refused by
    // the OOM killer. Large blocks ask for huge pages, which cuts the page faults of the zero
    // fill by a factor of 512.
    static bool allocateZeroedFloats(std::vector<float>& voxels, qint64 count);
    // The same for the 16-bit codes of a whole-number volume.
    static bool allocateZeroedCodes(VoxelCodes& codes, qint64 count);

    // Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes) and touches every
    // 4 KiB page of them from the pool threads; blocks under 8 MiB are left alone. The bytes
    // written are scratch: call it only on storage no object lives in yet.
    static void faultInPages(void* data, size_t bytes);

    // Tests pin the available memory (negative: measure again).
    static void setAvailableOverride(qint64 bytes);
};

} // namespace render
