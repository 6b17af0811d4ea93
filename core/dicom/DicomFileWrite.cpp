#include "dicom/DicomFileWrite.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace dicom::detail {

bool replaceFile(const QString& source, const QString& target, QString* error)
{
#ifdef Q_OS_WIN
    const bool ok = MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                                reinterpret_cast<const wchar_t*>(target.utf16()),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok && error)
        *error = QStringLiteral("MoveFileEx error %1").arg(GetLastError());
    return ok;
#else
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

bool saveFileReplacing(DcmFileFormat& file, const QString& destPath, int xfer, QString* error)
{
    const QFileInfo info(destPath);
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    const QString tempPath = temp.fileName();
    temp.close(); // the toolkit writes by name; the object still removes the file on failure

    const OFCondition status = file.saveFile(toToolkitPath(tempPath).constData(), E_TransferSyntax(xfer),
                                             EET_UndefinedLength, EGL_recalcGL);
    if (status.bad()) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    // The temporary file is private to its owner; give the result the permissions the file had,
    // or the usual ones for a new file.
    const QFileDevice::Permissions permissions = info.exists()
        ? QFile::permissions(destPath)
        : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
           | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile::setPermissions(tempPath, permissions); // best effort: a failure only affects the mode bits
    if (!replaceFile(tempPath, info.absoluteFilePath(), error))
        return false;
    temp.setAutoRemove(false);
    return true;
}

} // namespace dicom::detail
