#include "dicom/glue/DicomFileWrite.h"

#include "dicom/dicom.h"

#include "dicom/privatefiles.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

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

namespace {

// Encodes the file through a memory buffer and writes each chunk with checked writes. The
// toolkit's own file stream does not report short writes (a full disk), so a truncated file
// would otherwise pass as saved.
bool encodeInto(DcmFileFormat& file, QFile& out, E_TransferSyntax xfer, E_GrpLenEncoding groupLengths,
                QString* error)
{
    // Left uninitialised: the stream fills it before each chunk is written.
    constexpr size_t kBufferSize = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    DcmOutputBufferStream stream(buffer.get(), offile_off_t(kBufferSize));
    bool written = true;
    auto drain = [&] {
        void* data = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(data, length);
        if (written && length > 0 && out.write(static_cast<const char*>(data), qint64(length)) != qint64(length)) {
            written = false;
            if (error)
                *error = out.errorString();
        }
    };
    file.transferInit();
    OFCondition status = EC_StreamNotifyClient;
    while (written && status == EC_StreamNotifyClient) {
        status = file.write(stream, xfer, EET_UndefinedLength, nullptr, groupLengths, EPD_noChange, 0, 0, 0,
                            EWM_fileformat);
        drain();
    }
    while (written && status.good() && !stream.isFlushed()) {
        stream.flush();
        drain();
    }
    file.transferEnd();
    if (!written)
        return false;
    if (status.bad()) {
        if (error)
            *error = QString::fromLocal8Bit(status.text());
        return false;
    }
    if (!out.flush()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

bool saveFileReplacing(DcmFileFormat& file, const QString& destPath, int xfer, QString* error,
                       bool recalcGroupLengths)
{
    // An edited link keeps being a link: the file it points to is replaced.
    const QFileInfo given(destPath);
    const QFileInfo info(given.isSymLink() ? given.symLinkTarget() : destPath);
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    if (!encodeInto(file, temp, E_TransferSyntax(xfer), recalcGroupLengths ? EGL_recalcGL : EGL_noChange, error))
        return false; // the temporary file goes with its object
    temp.close();
    if (temp.error() != QFileDevice::NoError) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    // The temporary file is private to its owner; give the result the permissions the file had.
    // A new file stays private: it holds patient data.
    const QFileDevice::Permissions permissions = info.exists() ? QFile::permissions(info.absoluteFilePath())
                                                               : dicom::privatefiles::kFileMode;
    QFile::setPermissions(temp.fileName(), permissions); // best effort: a failure only affects the mode bits
    if (!replaceFile(temp.fileName(), info.absoluteFilePath(), error))
        return false;
    temp.setAutoRemove(false);
    return true;
}

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo fa(a), fb(b);
    const QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

} // namespace dicom::detail
