#include "dicom/ZipImportWorker.h"

#include "dicom/DicomFile.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <vector>

namespace dicom {

namespace {

constexpr qint64 kBlockSize = 65536;

QString entryFileName(const QString& folder, qint64 number)
{
    return QDir(folder).filePath(QStringLiteral("e%1").arg(number, 8, 10, QLatin1Char('0')));
}

QString extractWriteError(const QString& detail)
{
    return QStringLiteral("Не удалось распаковать архив: ошибка записи во временную папку (%1)").arg(detail);
}

// Writes one unpacked entry; read(buffer, size) returns the bytes read, 0 at the end, < 0 on a
// damaged entry (what was read so far stays). False only when writing failed.
template <typename Reader>
bool writeEntry(const QString& path, Reader read, std::vector<char>& buffer, QString* error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = extractWriteError(out.errorString());
        return false;
    }
    for (;;) {
        const qint64 n = read(buffer.data(), qint64(buffer.size()));
        if (n <= 0)
            break;
        if (out.write(buffer.data(), n) != n) {
            *error = extractWriteError(out.errorString());
            return false;
        }
    }
    if (!out.flush()) {
        *error = extractWriteError(out.errorString());
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *error = extractWriteError(out.errorString());
        return false;
    }
    return true;
}

// Copies source into storage as target. The bytes go to a hidden temporary file in the target's
// folder first and take the final name only when complete, so an interrupted or failed write never
// leaves a partial file that later looks like a stored instance.
bool storeCopy(const QString& source, const QString& target, QString* error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    const QFileInfo targetInfo(target);
    QTemporaryFile out(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName()
                       + QStringLiteral(".XXXXXX"));
    if (!out.open()) {
        *error = out.errorString();
        return false;
    }
    std::vector<char> buffer(kBlockSize);
    for (;;) {
        const qint64 n = in.read(buffer.data(), kBlockSize);
        if (n < 0) {
            *error = in.errorString();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.data(), n) != n) {
            *error = out.errorString();
            return false;
        }
    }
    if (!out.flush()) {
        *error = out.errorString();
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        *error = out.errorString();
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                       | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (out.rename(target)) {
        out.setAutoRemove(false);
        return true;
    }
    // Another import may have stored the same instance meanwhile: nothing is overwritten.
    if (QFileInfo::exists(target))
        return true;
    *error = out.errorString();
    return false;
}

} // namespace

ZipImportWorker::ZipImportWorker(QString archivePath, QString storageFolder, QObject* parent)
    : QObject(parent)
    , archivePath(std::move(archivePath))
    , storageFolder(std::move(storageFolder))
{
}

QString ZipImportWorker::storageKey(const QString& uid)
{
    return QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Md5).toHex());
}

void ZipImportWorker::run()
{
    QTemporaryDir temp; // removed with its contents whichever way run() returns
    if (!temp.isValid()) {
        emit finished(0, 0, QStringLiteral("Не удалось создать временную папку для распаковки"));
        return;
    }

    QString error;
    const bool sevenZip = archivePath.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive);
    if (!(sevenZip ? extract7z(temp.path(), &error) : extractZip(temp.path(), &error))) {
        emit finished(0, 0, error);
        return;
    }

    const QDir storage(storageFolder);
    QDir().mkpath(storageFolder); // a failure surfaces as a failed store below

    int imported = 0;
    int skipped = 0;
    QDirIterator it(temp.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!DicomFile::looksLikeDicom(path)) {
            ++skipped;
            continue;
        }
        std::optional<DicomFileSummary> summary = DicomFile::readSummary(path);
        if (!summary) {
            ++skipped;
            continue;
        }
        const QString studyKey = storageKey(summary->studyInstanceUid);
        const QString target = storage.filePath(studyKey + QLatin1Char('/') + storageKey(summary->sopInstanceUid)
                                                + QStringLiteral(".dcm"));
        QString storeError;
        bool stored = QFileInfo::exists(target);
        if (!stored) {
            if (!storage.mkpath(studyKey))
                storeError = QStringLiteral("папка не создана");
            else
                stored = storeCopy(path, target, &storeError);
        }
        if (!stored) {
            // A failed write (disk full, no permission) means the rest would fail too: stop here,
            // with everything reported so far stored whole.
            ++skipped;
            emit finished(imported, skipped,
                          QStringLiteral("Не удалось записать файл в постоянное хранилище: %1 (%2). Импорт остановлен.")
                              .arg(QDir::toNativeSeparators(target), storeError));
            return;
        }
        summary->filePath = target;
        emit fileFound(*summary);
        ++imported;
        emit progress(imported + skipped);
    }
    emit finished(imported, skipped, QString());
}

bool ZipImportWorker::extractZip(const QString& targetFolder, QString* error)
{
    int code = 0;
    zip_t* archive = zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        *error = QStringLiteral("Не удалось открыть ZIP-архив (код ошибки libzip: %1)").arg(code);
        return false;
    }
    std::vector<char> buffer(kBlockSize);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    bool ok = true;
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        const auto index = zip_uint64_t(i);
        const char* name = zip_get_name(archive, index, 0);
        if (name == nullptr || QString::fromUtf8(name).endsWith(QLatin1Char('/')))
            continue; // folders
        // Output names are numbers, never the entry's own name, so "../" in a name cannot escape, and
        // a link entry becomes a small file holding its target's name, never a link to follow.
        zip_file_t* entry = zip_fopen_index(archive, index, 0);
        if (entry == nullptr)
            continue; // encrypted or unsupported: skipped without a message
        ok = writeEntry(
            entryFileName(targetFolder, i),
            [entry](char* data, qint64 size) { return qint64(zip_fread(entry, data, zip_uint64_t(size))); }, buffer,
            error);
        zip_fclose(entry);
    }
    zip_discard(archive);
    return ok;
}

bool ZipImportWorker::extract7z(const QString& targetFolder, QString* error)
{
    struct archive* reader = archive_read_new();
    archive_read_support_format_7zip(reader);
    // The platform's wide-character open exists for Windows names; elsewhere the local 8-bit
    // encoding of the name is what the file system takes.
#ifdef Q_OS_WIN
    const int opened = archive_read_open_filename_w(reader, reinterpret_cast<const wchar_t*>(archivePath.utf16()),
                                                    size_t(kBlockSize));
#else
    const int opened = archive_read_open_filename(reader, QFile::encodeName(archivePath).constData(), size_t(kBlockSize));
#endif
    if (opened != ARCHIVE_OK) {
        const char* text = archive_error_string(reader);
        *error = QStringLiteral("Не удалось открыть 7z-архив: %1").arg(QString::fromLocal8Bit(text ? text : ""));
        archive_read_free(reader);
        return false;
    }
    std::vector<char> buffer(kBlockSize);
    qint64 number = 0;
    bool ok = true;
    int headerStatus = ARCHIVE_OK;
    bool anyHeader = false;
    struct archive_entry* entry = nullptr;
    while (ok && (headerStatus = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        anyHeader = true;
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue; // folders and links
        ok = writeEntry(
            entryFileName(targetFolder, number++),
            [reader](char* data, qint64 size) { return qint64(archive_read_data(reader, data, size_t(size))); },
            buffer, error);
    }
    if (ok && !anyHeader && headerStatus != ARCHIVE_EOF) {
        // Not even the first entry reads (a cut-off archive): a failure, not an empty archive.
        const char* text = archive_error_string(reader);
        *error = QStringLiteral("Не удалось открыть 7z-архив: %1").arg(QString::fromLocal8Bit(text ? text : ""));
        ok = false;
    }
    archive_read_free(reader);
    return ok;
}

} // namespace dicom
