#pragma once

// Shared by the libFuzzer targets: each input is handed to the readers as a file in a private
// folder of the run, the way the program meets files on disk.

#include "dicom/dicom.h"
#include "dicom/MachineMemory.h"
#include "render/SystemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzsupport {

inline QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

inline QString writeInput(const uint8_t* data, size_t size, const QString& name)
{
    const QString path = folder().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

// Codecs as in the program; decoded images may take at most what libFuzzer's memory limit allows.
inline void setUp()
{
    dicom::registerCodecs();
    dicom::MachineMemory::setAvailableOverride(qint64(1) << 30);
}

} // namespace fuzzsupport
