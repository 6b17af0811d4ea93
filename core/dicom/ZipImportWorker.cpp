#include "dicom/ZipImportWorker.h"

#include "dicom/privatefiles.h"

#include "dicom/DicomFile.h"

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <limits>
#include <vector>

namespace dicom {

namespace {

constexpr qint64 kBlockSize = 65536;

// Limits for hostile archives. A dual-layer DVD or a Blu-ray study (tens of GB, tens of thousands
// of files) stays well inside them.
constexpr qint64 kMaxArchiveEntries = 100000;
constexpr qint64 kMaxUnpackedBytes = qint64(32) << 30;
// Whole studies deflate a few times over at most, blank frames included; a deflate bomb expands
// about a thousandfold. The allowance lets small archives of a few blank images through.
constexpr qint64 kMaxExpansionRatio = 100;
constexpr qint64 kExpansionAllowance = qint64(128) << 20;
// Left free after unpacking for the copies into storage and for everything else on the disk.
constexpr qint64 kFreeSpaceReserve = qint64(256) << 20;
// Encrypted entries named in the result; the rest are only counted.
constexpr int kNamedEncryptedEntries = 10;

constexpr qint64 kMiB = qint64(1) << 20;

QString stoppedMessage()
{
    return QStringLiteral("Импорт архива остановлен.");
}

QString tooManyEntriesMessage()
{
    return QStringLiteral("Архив содержит слишком много файлов (более %1); импорт отменён.").arg(kMaxArchiveEntries);
}

QString entryFileName(const QString& folder, qint64 number)
{
    return QDir(folder).filePath(QStringLiteral("e%1").arg(number, 8, 10, QLatin1Char('0')));
}

QString extractWriteError(const QString& detail)
{
    return QStringLiteral("Не удалось распаковать архив: ошибка записи во временную папку (%1)").arg(detail);
}

} // namespace

// How many bytes the unpacking may write: the fixed cap, the cap for an archive of this size and
// the free space, whichever is least. Counts the bytes actually written, whatever the headers say.
struct ZipImportWorker::UnpackBudget {
    UnpackBudget(qint64 archiveBytes, qint64 freeBytes)
        : archiveBytes(archiveBytes)
        , sizeLimit(qMin(kMaxUnpackedBytes, archiveBytes * kMaxExpansionRatio + kExpansionAllowance))
        // Unknown free space (-1) leaves the disk to report itself through failed writes.
        , spaceLimit(freeBytes < 0 ? std::numeric_limits<qint64>::max() : qMax<qint64>(freeBytes - kFreeSpaceReserve, 0))
        , freeBytes(freeBytes)
    {
    }

    // Empty when another total bytes fit, else the reason they do not.
    QString refusal(qint64 total) const
    {
        if (total > spaceLimit) {
            return QStringLiteral("Недостаточно места на диске для распаковки архива: нужно не менее %1 МБ, "
                                  "свободно %2 МБ.")
                .arg((qMin(total, kMaxUnpackedBytes * 1024) + kFreeSpaceReserve + kMiB - 1) / kMiB)
                .arg(freeBytes / kMiB);
        }
        if (total > sizeLimit) {
            return QStringLiteral("Архив отклонён: при распаковке он занял бы больше допустимых %1 МБ "
                                  "(размер архива %2 МБ). Возможно, архив повреждён или подделан.")
                .arg(sizeLimit / kMiB)
                .arg((archiveBytes + kMiB - 1) / kMiB);
        }
        return QString();
    }

    // Counts n more bytes; empty while they fit.
    QString take(qint64 n)
    {
        written += n;
        return refusal(written);
    }

    const qint64 archiveBytes;
    const qint64 sizeLimit;
    const qint64 spaceLimit;
    const qint64 freeBytes;
    qint64 written = 0;
};

namespace {

// Writes one unpacked entry; read(buffer, size) returns the bytes read, 0 at the end, < 0 on a
// damaged entry (what was read so far stays). False when writing failed, the budget ran out or a
// stop was requested, with *error saying which.
template <typename Reader, typename Stopping, typename Budget>
bool writeEntry(const QString& path, Reader read, Stopping stopping, Budget& budget, std::vector<char>& buffer,
                QString* error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = extractWriteError(out.errorString());
        return false;
    }
    for (;;) {
        if (stopping()) {
            *error = stoppedMessage();
            return false;
        }
        const qint64 n = read(buffer.data(), qint64(buffer.size()));
        if (n <= 0)
            break;
        const QString refusal = budget.take(n);
        if (!refusal.isEmpty()) {
            *error = refusal;
            return false;
        }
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

QString encryptedMessage(const QStringList& names)
{
    QStringList shown = names.mid(0, kNamedEncryptedEntries);
    QString list = shown.join(QStringLiteral(", "));
    if (names.size() > shown.size())
        list += QStringLiteral(" и ещё %1").arg(names.size() - shown.size());
    return QStringLiteral("Пропущены зашифрованные файлы архива (%1): %2").arg(names.size()).arg(list);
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
    out.setPermissions(dicom::privatefiles::kFileMode); // a stored study is the user's alone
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
    if (stopping()) {
        emit finished(0, 0, stoppedMessage());
        return;
    }

    UnpackBudget runBudget(QFileInfo(archivePath).size(), QStorageInfo(temp.path()).bytesAvailable());
    budget = &runBudget;
    encryptedEntries.clear();
    QString error;
    const bool sevenZip = archivePath.endsWith(QLatin1String(".7z"), Qt::CaseInsensitive);
    const bool unpacked = sevenZip ? extract7z(temp.path(), &error) : extractZip(temp.path(), &error);
    budget = nullptr;
    if (!unpacked) {
        emit finished(0, 0, error);
        return;
    }

    const QDir storage(storageFolder);
    dicom::privatefiles::makePrivateFolder(storageFolder); // a failure surfaces as a failed store below

    int imported = 0;
    int skipped = 0;
    QStringList notes;
    if (!encryptedEntries.isEmpty()) {
        skipped += int(encryptedEntries.size());
        notes << encryptedMessage(encryptedEntries);
    }
    QDirIterator it(temp.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (stopping()) {
            notes << stoppedMessage();
            break;
        }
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
            if (!dicom::privatefiles::makePrivateFolder(storage.filePath(studyKey)))
                storeError = QStringLiteral("папка не создана");
            else
                stored = storeCopy(path, target, &storeError);
        }
        if (!stored) {
            // A failed write (disk full, no permission) means the rest would fail too: stop here,
            // with everything reported so far stored whole.
            ++skipped;
            notes.prepend(
                QStringLiteral("Не удалось записать файл в постоянное хранилище: %1 (%2). Импорт остановлен.")
                    .arg(QDir::toNativeSeparators(target), storeError));
            break;
        }
        summary->filePath = target;
        emit fileFound(*summary);
        ++imported;
        emit progress(imported + skipped);
    }
    emit finished(imported, skipped, notes.join(QLatin1Char('\n')));
}

bool ZipImportWorker::extractZip(const QString& targetFolder, QString* error)
{
    int code = 0;
    zip_t* archive = zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        *error = QStringLiteral("Не удалось открыть ZIP-архив (код ошибки libzip: %1)").arg(code);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > kMaxArchiveEntries) {
        *error = tooManyEntriesMessage();
        zip_discard(archive);
        return false;
    }
    // The sizes the headers declare refuse most bombs before anything is written; entries that
    // understate their size are caught by the bytes actually written.
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            declared += qint64(qMin<zip_uint64_t>(st.size, zip_uint64_t(kMaxUnpackedBytes) * 1024));
    }
    if (const QString refusal = budget->refusal(declared); !refusal.isEmpty()) {
        *error = refusal;
        zip_discard(archive);
        return false;
    }

    std::vector<char> buffer(kBlockSize);
    bool ok = true;
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        if (stopping()) {
            *error = stoppedMessage();
            ok = false;
            break;
        }
        const auto index = zip_uint64_t(i);
        const char* name = zip_get_name(archive, index, 0);
        if (name == nullptr || QString::fromUtf8(name).endsWith(QLatin1Char('/')))
            continue; // folders
        zip_stat_t st;
        const bool encrypted = zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
            && st.encryption_method != ZIP_EM_NONE;
        // Output names are numbers, never the entry's own name, so "../" in a name cannot escape, and
        // a link entry becomes a small file holding its target's name, never a link to follow.
        zip_file_t* entry = encrypted ? nullptr : zip_fopen_index(archive, index, 0);
        if (entry == nullptr) {
            const int reason = zip_error_code_zip(zip_get_error(archive));
            if (encrypted || reason == ZIP_ER_NOPASSWD || reason == ZIP_ER_WRONGPASSWD)
                encryptedEntries << QString::fromUtf8(name);
            continue; // damaged or of an unsupported method: unreadable, nothing to import
        }
        ok = writeEntry(
            entryFileName(targetFolder, i),
            [entry](char* data, qint64 size) { return qint64(zip_fread(entry, data, zip_uint64_t(size))); },
            [this] { return stopping(); }, *budget, buffer, error);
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
    qint64 headers = 0;
    bool ok = true;
    int headerStatus = ARCHIVE_OK;
    struct archive_entry* entry = nullptr;
    while (ok && (headerStatus = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        if (++headers > kMaxArchiveEntries) {
            *error = tooManyEntriesMessage();
            ok = false;
            break;
        }
        if (stopping()) {
            *error = stoppedMessage();
            ok = false;
            break;
        }
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue; // folders and links
        if (archive_entry_is_data_encrypted(entry)) {
            const char* name = archive_entry_pathname_utf8(entry);
            encryptedEntries << QString::fromUtf8(name ? name : "");
            continue;
        }
        // A declared size that cannot fit refuses the archive before its data is inflated.
        if (archive_entry_size_is_set(entry)) {
            const qint64 size = qMin<qint64>(qMax<qint64>(archive_entry_size(entry), 0), kMaxUnpackedBytes * 1024);
            if (const QString refusal = budget->refusal(budget->written + size); !refusal.isEmpty()) {
                *error = refusal;
                ok = false;
                break;
            }
        }
        ok = writeEntry(
            entryFileName(targetFolder, number++),
            [reader](char* data, qint64 size) { return qint64(archive_read_data(reader, data, size_t(size))); },
            [this] { return stopping(); }, *budget, buffer, error);
    }
    if (ok && headers == 0 && headerStatus != ARCHIVE_EOF) {
        // Not even the first entry reads (a cut-off archive): a failure, not an empty archive.
        const char* text = archive_error_string(reader);
        *error = QStringLiteral("Не удалось открыть 7z-архив: %1").arg(QString::fromLocal8Bit(text ? text : ""));
        ok = false;
    }
    archive_read_free(reader);
    return ok;
}

} // namespace dicom
