// The portable study for a stick and the plain copy into an external archive. The files are
// written on pool threads; the GUI thread shows the busy and progress windows meanwhile.
#include "PortableExports.h"

#include "shell/portable.h"
#include "shell/portablezip.h"

#include "db/Database.h"
#include "output/exportnames.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// What a pool job hands back to the GUI thread: the job fills its own object, and the finished
// handler reads the result through the watcher, so neither writes to the other's data.
struct Outcome {
    bool ok = false;
    QString error;
    QStringList warnings;
};

// A range of 0 to 0 makes the bar run without an end value. The window has no cancel button and
// does not close by itself, so whoever opens it must close and delete it.
QProgressDialog* busyWindow(QWidget* parent, const QString& text)
{
    auto* busy = new QProgressDialog(text, QString(), 0, 0, parent);
    busy->setWindowModality(Qt::WindowModal);
    busy->setMinimumDuration(0);
    busy->setCancelButton(nullptr);
    busy->setAutoClose(false);
    busy->setAutoReset(false);
    busy->show();
    return busy;
}

} // namespace

// State of one archive export, kept alive by the shared pointers in the queued steps and handlers.
// Only those touch it, on the GUI thread; the copy job gets just a file list and a target, so no
// locking is needed. index is the study being handled, and progress turns null if the dialog is
// destroyed.
struct ExternalArchiveRun {
    QStringList uids;
    QString folder;
    QHash<QString, db::StudyRow> rows;
    int index = 0;
    int exported = 0;
    QStringList failures;
    QStringList warnings; // of the studies' DICOMDIRs
    QPointer<QProgressDialog> progress;
};

PortableExports::PortableExports(db::Database* archive, QWidget* window)
    : QObject(window)
    , m_db(archive)
    , m_window(window)
    // In a build tree the program copy of portable studies is the bundle the build made.
    , m_programFolder(portable::programCopyFolder(QCoreApplication::applicationDirPath(),
                                                  QCoreApplication::applicationFilePath()))
{
}

bool PortableExports::findStudyRow(const QString& studyUid, db::StudyRow* row) const
{
    const QList<db::StudyRow> rows = m_db->allStudies();
    for (const db::StudyRow& r : rows) {
        if (r.studyInstanceUid == studyUid) {
            *row = r;
            return true;
        }
    }
    return false;
}

// Collects the paths stored in the archive, series by series. The background exports call it
// before their job starts, so the job is handed a finished list and need not query the database.
QStringList PortableExports::studyFileList(const QString& studyUid) const
{
    QStringList files;
    const QList<db::SeriesRow> series = m_db->seriesForStudy(studyUid);
    for (const db::SeriesRow& s : series) {
        const QList<db::InstanceRow> rows = m_db->instancesForSeries(s.seriesInstanceUid);
        for (const db::InstanceRow& r : rows)
            files << r.filePath;
    }
    return portable::distinctFiles(files);
}

QStringList PortableExports::programFiles() const
{
    return portable::programFiles(m_programFolder, QCoreApplication::applicationFilePath());
}

bool PortableExports::buildPortableExport(const QString& studyUid, const QString& target, QString* error, bool anonymize,
                                     bool compressLossless)
{
    const portable::ExportPlan plan{studyFileList(studyUid), m_programFolder, programFiles()};
    return portable::writeLayout(plan, target, anonymize, compressLossless, {}, error);
}

void PortableExports::addPreparedViewers(const QString& target, bool includeMac, bool includeWindows, const QString& title)
{
    const QStringList warnings = portable::addPreparedViewers(m_programFolder, target, includeMac, includeWindows);
    for (const QString& w : warnings)
        plaintext::warning(m_window, title, w);
}

bool PortableExports::createPortableStudyZip(const QStringList& files, const QString& zipPath, QString* error,
                                             const std::function<void(int, int)>& progress, QString* savedPath) const
{
    return portablezip::create(files, m_programFolder, programFiles(), zipPath, error, progress, savedPath);
}

bool PortableExports::exportStudyFilesOnly(const QString& studyUid, const QString& folder, QString* error)
{
    return portable::writeFilesOnly(studyFileList(studyUid), folder, error);
}

// Goes through the folder, overwrite and options questions first, and a refusal at any of them
// ends it before the copy starts. The copy then runs on a pool thread while this method returns,
// so success or failure is reported by the finished handler, not on return.
void PortableExports::exportPortableViewer(const QString& studyUid)
{
    db::StudyRow row;
    if (!findStudyRow(studyUid, &row))
        return;
    const QString chosen = QFileDialog::getExistingDirectory(m_window, QStringLiteral("Куда записать (например, флеш-накопитель)"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    // The export goes into a folder named after the patient inside the chosen one, so only that
    // folder is checked for existing content.
    const QString target = QDir(chosen).filePath(exportnames::patientFolderName(row.patientName, row.patientId));
    if (portable::isNonEmptyFolder(target)
        && plaintext::question(m_window, QStringLiteral("Папка не пуста"),
                               QStringLiteral("Папка \"%1\" уже существует и не пуста. Записать поверх?")
                                   .arg(QDir::toNativeSeparators(target)),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    const QString title = QStringLiteral("Экспорт на флеш-накопитель");
    QDialog options(m_window);
    options.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&options);
    auto* lossless = new QCheckBox(QStringLiteral("Сжимать снимки без потери качества (JPEG-LS Lossless)"), &options);
    lossless->setChecked(true);
    lossless->setToolTip(QStringLiteral("Обычно уменьшает размер в 2-3 раза без потери качества, но копирование займёт "
                                        "больше времени. Точная степень сжатия зависит от содержимого снимков."));
    layout->addWidget(lossless);
    // Stays null when there is no macOS viewer to copy, which is why the pointer is tested before
    // its state is read below.
    QCheckBox* mac = nullptr;
    if (!portable::macViewerSourceDir(m_programFolder).isEmpty()) {
        mac = new QCheckBox(QStringLiteral("Включить также просмотрщик для macOS"), &options);
        mac->setChecked(true);
        layout->addWidget(mac);
        auto* note = new QLabel(QStringLiteral("Позволяет открыть исследование прямо с флеш-накопителя на другой ОС без "
                                               "установки Kavrilon-dcm."),
                                &options);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &options);
    connect(buttons, &QDialogButtonBox::accepted, &options, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &options, &QDialog::reject);
    layout->addWidget(buttons);
    if (options.exec() != QDialog::Accepted)
        return;
    // Copied into plain values because the job must not touch widgets, and the dialog lives only
    // as long as this call.
    const bool compress = lossless->isChecked();
    const bool withMac = mac && mac->isChecked();

    const portable::ExportPlan plan{studyFileList(studyUid), m_programFolder, programFiles()};
    QPointer<QProgressDialog> busy = busyWindow(m_window, QStringLiteral("Копирование файлов и портативного просмотрщика…"));
    auto* watcher = new QFutureWatcher<Outcome>(this);
    // Connected before setFuture so that a job finishing at once is still noticed. With this as
    // context, the handler is dropped if this object is deleted first.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, busy, target, title] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        if (busy) {
            busy->close();
            busy->deleteLater();
        }
        // Opened, not waited for: this is the copy's completion.
        for (const QString& w : outcome.warnings)
            plaintext::notify(QMessageBox::Warning, m_window, title, w);
        if (outcome.ok) {
            plaintext::notify(QMessageBox::Information, m_window, QStringLiteral("Готово"),
                              QStringLiteral("Портативная версия для просмотра записана в:\n%1\n\nМожно скопировать "
                                             "всю эту папку на флеш-накопитель — просмотрщик запускается %2.")
                                  .arg(QDir::toNativeSeparators(target), portable::programCopyStartHint()));
        } else {
            plaintext::notify(QMessageBox::Critical, m_window, QStringLiteral("Ошибка экспорта"), outcome.error);
        }
    });
    // Works on captured copies and touches nothing of this object. The layout is written without
    // anonymising, and the macOS viewer is added only once that has succeeded; the last two flags
    // ask for macOS but not Windows.
    watcher->setFuture(jobs::future([plan, target, compress, withMac] {
        Outcome o;
        o.ok = portable::writeLayout(plan, target, false, compress, {}, &o.error, &o.warnings);
        if (o.ok && withMac)
            o.warnings << portable::addPreparedViewers(plan.programFolder, target, true, false);
        return o;
    }));
}

void PortableExports::exportStudiesToExternalArchive(const QStringList& studyUids)
{
    if (studyUids.isEmpty())
        return;
    const QString folder = QFileDialog::getExistingDirectory(m_window, QStringLiteral("Куда экспортировать (например, съёмный диск)"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    auto run = std::make_shared<ExternalArchiveRun>();
    run->uids = studyUids;
    run->folder = folder;
    // All study rows are read once up front, so the steps look them up by UID without fetching the
    // study list again.
    const QList<db::StudyRow> rows = m_db->allStudies();
    for (const db::StudyRow& r : rows)
        run->rows.insert(r.studyInstanceUid, r);
    auto* progress = new QProgressDialog(QStringLiteral("Экспорт исследований…"), QStringLiteral("Отмена"), 0,
                                         int(studyUids.size()), m_window);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->show();
    run->progress = progress;
    runExternalArchiveStep(run);
}

// Handles one study per call: it either deals with that study and queues the next call, or shows
// the summary and stops. Studies are copied one after another, and a progress dialog that has been
// destroyed counts as a cancel.
void PortableExports::runExternalArchiveStep(const std::shared_ptr<ExternalArchiveRun>& run)
{
    QProgressDialog* progress = run->progress;
    const int total = int(run->uids.size());
    // In a modal progress dialog setValue also processes waiting events, so a click on cancel made
    // by now is seen by wasCanceled below.
    if (progress && run->index < total)
        progress->setValue(run->index);
    // A study being copied is never interrupted: the cancel is read between studies.
    const bool cancelled = !progress || progress->wasCanceled();
    if (cancelled || run->index >= total) {
        if (progress) {
            progress->setValue(total);
            progress->close();
            progress->deleteLater();
        }
        // Shown after a cancel as well. With five studies chosen and a cancel after two good
        // copies and one failure, it says 2 of 5 and lists the one failure; the two never started
        // show only in the total.
        QString summary = QStringLiteral("Экспортировано исследований: %1 из %2.").arg(run->exported).arg(total);
        if (!run->failures.isEmpty())
            summary += QStringLiteral("\n\nНе удалось экспортировать:\n%1").arg(run->failures.join(QLatin1Char('\n')));
        if (!run->warnings.isEmpty())
            summary += QStringLiteral("\n\n%1").arg(run->warnings.mid(0, 10).join(QLatin1Char('\n')));
        // Opened, not waited for: the last study's copy completes here.
        plaintext::notify(QMessageBox::Information, m_window, QStringLiteral("Экспорт завершён"), summary);
        return;
    }
    const QString uid = run->uids[run->index];
    // Queued, not called directly, so a row of studies missing from the archive does not nest one
    // step inside another. The window is the receiver, so a queued step is dropped if the window
    // is destroyed.
    auto next = [this, run] {
        ++run->index;
        QMetaObject::invokeMethod(m_window, [this, run] { runExternalArchiveStep(run); }, Qt::QueuedConnection);
    };
    if (!run->rows.contains(uid)) {
        run->failures << uid;
        next();
        return;
    }
    const db::StudyRow row = run->rows.value(uid);
    const QString display = row.patientName.isEmpty() ? uid : row.patientName;
    progress->setLabelText(QStringLiteral("Экспорт: %1…").arg(display));
    QString name = exportnames::patientFolderName(row.patientName, row.patientId);
    // A date such as 2024.01.05 adds _2024_01_05 to the name, since each run of other characters
    // becomes one underscore; a date of digits alone is added unchanged.
    if (!row.studyDate.isEmpty()) {
        static const QRegularExpression other(QStringLiteral("[^0-9A-Za-zА-Яа-я]+"));
        name += QLatin1Char('_') + QString(row.studyDate).replace(other, QStringLiteral("_"));
    }
    QString target = QDir(run->folder).filePath(name);
    // If the folder already holds something, the name with _2 is tried, then _3 and so on, while
    // an empty folder is used as it is. A second study with the same patient and date thus gets
    // its own folder once the first has written files.
    for (int n = 2; portable::isNonEmptyFolder(target); ++n)
        target = QDir(run->folder).filePath(QStringLiteral("%1_%2").arg(name).arg(n));
    QDir().mkpath(target);
    const QStringList files = studyFileList(uid);
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, run, display, next] {
        const Outcome outcome = watcher->result();
        if (outcome.ok)
            ++run->exported;
        else
            run->failures << display; // the summary names the study; the reason is not kept
        // Warnings are kept for a failed study too, each with the display name in front, because
        // the summary joins those of different studies.
        for (const QString& w : outcome.warnings)
            run->warnings << QStringLiteral("%1: %2").arg(display, w);
        watcher->deleteLater();
        next();
    });
    watcher->setFuture(jobs::future([files, target] {
        Outcome o;
        o.ok = portable::writeFilesOnly(files, target, nullptr, &o.warnings);
        return o;
    }));
}
