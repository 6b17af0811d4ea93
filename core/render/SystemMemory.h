#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "render/VoxelCodes.h"

#include <vector>

namespace render {

// Allocations of volume storage that check first what the machine lets this process use
// (dicom::MachineMemory).
class SystemMemory {
public:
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
};

} // namespace render
