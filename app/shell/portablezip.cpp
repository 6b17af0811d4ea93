#include "shell/portablezip.h"

#include "shell/portable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace portablezip {

namespace {

// Level 1 deflate: DICOM pixels pack nearly as well as at the default level, in a third of the time.
constexpr zip_uint32_t kDeflateLevel = 1;

QString zipErrorText(int code)
{
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&err));
    zip_error_fini(&err);
    return text;
}

zip_uint32_t unixMode(const QFileInfo& info)
{
    zip_uint32_t mode = S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    return mode;
}

bool addFile(zip_t* archive, const QString& path, const QString& name, zip_uint32_t mode)
{
    // This libzip makes a source for a missing file and fails only when the archive is written.
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
    if (!source)
        return false;
    const zip_int64_t index =
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel);
    zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    return true;
}

struct WriteState {
    Progress progress;
    int last = -1;
};

void onWriteProgress(zip_t*, double fraction, void* state)
{
    auto* s = static_cast<WriteState*>(state);
    const int value = 15 + int(fraction * 100) * 85 / 100;
    if (value != s->last) {
        s->last = value;
        s->progress(value, 100);
    }
}

void freeState(void* state)
{
    delete static_cast<WriteState*>(state);
}

// Gives the finished file the name target unless something already has it; false with errno
// EEXIST when taken. A file system without an atomic "no replace" rename gets a link, and one
// without links a check just before the rename.
bool renameNoReplace(const QString& from, const QString& target)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray name = QFile::encodeName(target);
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (link(source.constData(), name.constData()) == 0) {
        unlink(source.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    struct stat st;
    if (lstat(name.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), name.constData()) == 0;
}

} // namespace

QString numberedZipPath(const QString& zipPath, int number)
{
    if (number <= 1)
        return zipPath;
    const QFileInfo info(zipPath);
    const QString name = info.fileName();
    const bool zip = name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
    const QString stem = zip ? name.left(name.size() - 4) : name;
    return info.dir().filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(zip ? name.right(4) : QString()));
}

bool create(const QStringList& dicomFiles, const QString& programFolder, const QStringList& programFiles,
            const QString& zipPath, QString* error, const Progress& progress, QString* savedPath,
            QStringList* warnings)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QStringList files = portable::distinctFiles(dicomFiles);
    // A private name beside the target: a second study of the same patient must not replace the
    // first one's archive, and a half-written archive never carries the patient's name.
    QTemporaryFile partial(QFileInfo(zipPath).absolutePath() + QStringLiteral("/.quarnelwick-XXXXXX.part"));
    if (!partial.open())
        return fail(QStringLiteral("Не удалось создать архив: %1").arg(partial.errorString()));
    partial.close();
    const QString partialPath = partial.fileName();
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(partialPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return fail(QStringLiteral("Не удалось создать архив: %1").arg(zipErrorText(code)));

    const int total = int(programFiles.size() + files.size()) + 1;
    int handled = 0;
    auto step = [&] {
        ++handled;
        if (progress)
            progress(int(handled * 15.0 / total), 100);
    };
    // The DICOMDIR is made over a private folder of links laid out as inside the archive; the
    // folder (and the DICOMDIR the archive reads from it) lasts until the archive is written.
    QTemporaryDir medium;
    QStringList ids;
    int added = 0;
    for (const QString& file : files) {
        const QString id = portable::mediumFileId(added + 1);
        if (addFile(archive, file, id, S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
            ++added;
            const QString link = medium.filePath(id);
            if (medium.isValid() && QDir().mkpath(QFileInfo(link).path())
                && QFile::link(QFileInfo(file).absoluteFilePath(), link))
                ids << id;
        }
        step();
    }
    if (added == 0) {
        zip_discard(archive);
        return fail(QStringLiteral("Не удалось добавить в архив ни одного файла"));
    }
    QStringList dicomDirWarnings = portable::writeDicomDir(medium.path(), ids, dicom::media::Medium::Usb);
    if (ids.size() < added)
        dicomDirWarnings << QStringLiteral("Файлов не внесено в DICOMDIR: %1 (сами файлы в архиве есть)").arg(added - ids.size());
    const QString dicomDir = medium.filePath(QStringLiteral("DICOMDIR"));
    if (QFileInfo(dicomDir).isFile() && !addFile(archive, dicomDir, QStringLiteral("DICOMDIR"),
                                                 S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH))
        dicomDirWarnings << QStringLiteral("Не удалось добавить DICOMDIR в архив");
    if (warnings)
        *warnings << dicomDirWarnings;
    if (zip_source_t* empty = zip_source_buffer(archive, nullptr, 0, 0)) {
        if (zip_file_add(archive, "portable.marker", empty, ZIP_FL_OVERWRITE) < 0)
            zip_source_free(empty); // the run works without it only as an ordinary viewer; keep going
    }
    step();
    const QDir program(programFolder);
    for (const QString& rel : programFiles) {
        const QFileInfo info(program.filePath(rel));
        if (!info.isFile()) {
            zip_discard(archive);
            return fail(QStringLiteral("Ошибка при упаковке среды выполнения: %1")
                            .arg(QStringLiteral("нет файла %1").arg(info.filePath())));
        }
        addFile(archive, info.filePath(), rel, unixMode(info)); // a refused entry is skipped
        step();
    }
    if (progress)
        zip_register_progress_callback_with_state(archive, 0.005, onWriteProgress, freeState,
                                                  new WriteState{progress, -1});
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return fail(QStringLiteral("Не удалось сохранить файл архива: %1").arg(zipPath));
    }
    for (int number = 1; number <= kMaxSameNameArchives; ++number) {
        const QString target = numberedZipPath(zipPath, number);
        if (renameNoReplace(partialPath, target)) {
            partial.setAutoRemove(false);
            if (savedPath)
                *savedPath = target;
            return true;
        }
        if (errno != EEXIST)
            return fail(QStringLiteral("Не удалось сохранить файл архива: %1").arg(target));
    }
    return fail(QStringLiteral("Не удалось сохранить файл архива: в папке %1 уже есть %2 архивов с именем «%3». "
                               "Выберите другую папку.")
                    .arg(QDir::toNativeSeparators(QFileInfo(zipPath).absolutePath()))
                    .arg(kMaxSameNameArchives)
                    .arg(QFileInfo(zipPath).fileName()));
}

} // namespace portablezip
