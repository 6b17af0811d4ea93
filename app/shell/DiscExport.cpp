// Burning a study with the portable viewer onto a blank CD or DVD: the disc is staged in a
// private folder on a pool thread, then the burn worker writes it on a thread of its own.
#include "DiscExport.h"

#include "PortableExports.h"

#include "shell/portable.h"

#include "db/Database.h"
#include "dicom/privatefiles.h"
#include "output/disc/BurnDiscDialog.h"
#include "output/disc/DiscBurnWorker.h"
#include "output/deidsettings.h"
#include "output/exportnames.h"
#include "output/safewrite.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace {

struct StagingOutcome {
    bool ok = false;
    QString error;
    QStringList warnings;
    QList<dicom::deid::BurnedInFile> burnedIn; // anonymised discs: images whose pixels may name the patient
    int total = 0;
};

// A folder only this user can read, in the user's cache: the shared temporary folder would let
// another user guess the name and plant files on the disc.
QString makeStagingFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/burn");
    if (!dicom::privatefiles::makePrivateFolder(base)) // the images hold the studies to burn
        return QString();
    QTemporaryDir dir(base + QStringLiteral("/disc-XXXXXX"));
    if (!dir.isValid())
        return QString();
    dir.setAutoRemove(false); // removed after the burn, when the user asked for it
    return dir.path();
}

} // namespace

DiscExport::DiscExport(PortableExports* exports, QWidget* window)
    : QObject(window)
    , m_exports(exports)
    , m_window(window)
{
}

void DiscExport::burnStudyToDisc(const QString& studyUid)
{
    const QString title = QStringLiteral("Запись на диск");
    db::StudyRow row;
    if (!m_exports->findStudyRow(studyUid, &row))
        return;
    const QStringList files = m_exports->studyFileList(studyUid);
    qint64 studyBytes = 0;
    for (const QString& f : files)
        studyBytes += QFileInfo(f).size();
    const QString programFolder = m_exports->programFolder();
    const QStringList programFiles = m_exports->programFiles();
    const QString macDir = portable::macViewerSourceDir(programFolder);
    const QString windowsDir = portable::windowsViewerSourceDir(programFolder);
    const qint64 viewerBytes = portable::filesSize(programFolder, programFiles);
    const qint64 macBytes = macDir.isEmpty() ? 0 : portable::directorySize(macDir);
    const qint64 windowsBytes = windowsDir.isEmpty() ? 0 : portable::directorySize(windowsDir);

    BurnDiscDialog dialog(studyBytes, viewerBytes, macBytes, windowsBytes,
                          exportnames::patientFolderName(row.patientName, row.patientId), m_window);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedRecorderUniqueId().isEmpty())
        return;
    const QString recorder = dialog.selectedRecorderUniqueId();
    const bool anonymize = dialog.anonymize();
    // Nothing on an anonymised disc may name the patient, its volume label and autorun.inf included.
    const QString label = anonymize ? exportnames::anonymousFolderName() : dialog.packageTitle();
    const bool compress = dialog.compressLossless();
    const bool eject = dialog.ejectOnCompletion();
    const bool removeStaging = dialog.deleteStagingAfterBurn();
    const bool wantMac = !macDir.isEmpty() && dialog.includeMacViewer();
    const bool wantWindows = !windowsDir.isEmpty() && dialog.includeWindowsViewer();
    const bool autorun = wantWindows && dialog.writeAutorun();

    const QString staging = makeStagingFolder();
    if (staging.isEmpty()) {
        QMessageBox::critical(m_window, title, QStringLiteral("Не удалось создать временную папку для образа диска."));
        return;
    }
    // A disc gets the DVD family of profiles: a study that needs compressed syntaxes is one for a DVD.
    portable::ExportPlan plan{files, programFolder, programFiles};
    plan.medium = dicom::media::Medium::Dvd;
    plan.deid.retainTemporal = dialog.keepDateIntervals();
    plan.deid.cleanDescriptors = dialog.cleanDescriptions();
    auto* busy = new QProgressDialog(QStringLiteral("Подготовка файлов для записи…"), QString(), 0, 0, m_window);
    busy->setWindowModality(Qt::WindowModal);
    busy->setMinimumDuration(0);
    busy->setCancelButton(nullptr);
    busy->show();
    QPointer<QProgressDialog> busyGuard(busy);

    auto* watcher = new QFutureWatcher<StagingOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, busyGuard, staging, recorder, label, eject, removeStaging, title] {
                const StagingOutcome staged = watcher->result();
                watcher->deleteLater();
                if (busyGuard) {
                    busyGuard->close();
                    busyGuard->deleteLater();
                }
                // Boxes here are opened, not waited for: this is the staging's completion.
                if (!staged.ok) {
                    plaintext::notify(QMessageBox::Critical, m_window, title, staged.error);
                    QDir(staging).removeRecursively();
                    return;
                }
                for (const QString& w : staged.warnings)
                    plaintext::notify(QMessageBox::Warning, m_window, title, w);
                if (staged.burnedIn.isEmpty()) {
                    startBurn(staging, recorder, label, eject, removeStaging);
                    return;
                }
                // Nothing is on the disc yet: text in the pixels is named before the burn starts.
                QMessageBox* box = plaintext::messageBox(
                    QMessageBox::Warning, title,
                    deidsettings::burnedInWarning(staged.burnedIn, staged.total, {}, QStringLiteral("запись диска")),
                    QMessageBox::Yes | QMessageBox::No, m_window);
                box->setObjectName(QStringLiteral("burnedInWarning"));
                box->button(QMessageBox::Yes)->setText(QStringLiteral("Продолжить"));
                box->button(QMessageBox::No)->setText(QStringLiteral("Остановить"));
                box->setDefaultButton(QMessageBox::No);
                box->setAttribute(Qt::WA_DeleteOnClose);
                connect(box, &QMessageBox::finished, this,
                        [this, staging, recorder, label, eject, removeStaging](int answer) {
                            if (answer == QMessageBox::Yes)
                                startBurn(staging, recorder, label, eject, removeStaging);
                            else
                                QDir(staging).removeRecursively();
                        });
                box->open();
            });
    watcher->setFuture(jobs::future([plan, staging, anonymize, compress, wantMac, wantWindows, autorun, label] {
        StagingOutcome o;
        if (anonymize) {
            o.burnedIn = dicom::deid::burnedInAnnotationFiles(plan.sourceFiles);
            o.total = int(plan.sourceFiles.size());
        }
        o.ok = portable::writeLayout(plan, staging, anonymize, compress, {}, &o.error, &o.warnings);
        if (!o.ok)
            return o;
        o.warnings << portable::addPreparedViewers(plan.programFolder, staging, wantMac, wantWindows);
        const QDir dir(staging);
        // A text that cannot be written is left out: the disc works without it.
        safewrite::writeFile(dir.filePath(QStringLiteral("ПРОЧТИ.txt")), portable::readmeText(wantMac, wantWindows),
                             nullptr);
        if (autorun)
            safewrite::writeFile(dir.filePath(QStringLiteral("autorun.inf")), portable::autorunText(label), nullptr);
        return o;
    }));
}

void DiscExport::startBurn(const QString& staging, const QString& recorder, const QString& label, bool eject,
                           bool removeStaging)
{
    auto* progress = new QProgressDialog(QStringLiteral("Запись на диск… НЕ ИЗВЛЕКАЙТЕ носитель"), QString(),
                                         0, 0, m_window);
    progress->setCancelButton(nullptr);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->show();
    QPointer<QProgressDialog> progressGuard(progress);

    auto* worker = new disc::DiscBurnWorker(recorder, staging, label, eject);
    QThread* thread = jobs::makeThread(worker, QStringLiteral("discBurn"), [worker] { worker->run(); });
    connect(worker, &disc::DiscBurnWorker::progressChanged, progress, &QProgressDialog::setLabelText);
    connect(worker, &disc::DiscBurnWorker::finished, this,
            [this, thread, progressGuard, staging, removeStaging](bool ok, const QString& message) {
                if (progressGuard) {
                    progressGuard->close();
                    progressGuard->deleteLater();
                }
                thread->quit();
                if (removeStaging)
                    QDir(staging).removeRecursively();
                plaintext::notify(ok ? QMessageBox::Information : QMessageBox::Critical, m_window,
                                  QStringLiteral("Запись на диск"), message);
            });
    thread->start();
    jobs::deleteWhenFinished(thread, worker);
}
