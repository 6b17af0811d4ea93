/*
 * Sends the files of one study to a PACS node picked from a popup menu and remembers, per node
 * address, which locally saved files arrived. The file list comes from the archive database on the
 * caller's thread, the transfer runs as a background job, and a watcher brings the result back to
 * the window. A full success adds to a list in the settings, and that list decides at the next
 * send whether the reader is asked about new objects alone. During a transfer the two sides share
 * just a pair of atomic counters.
 */
#include "PacsStudySender.h"
#include "pacsnodes.h"

#include "db/Database.h"
#include "db/SettingsStore.h"
#include "dicom/ReadingObjectFiles.h"
#include "pacs/PacsClient.h"
#include "pacs/pacs.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>

namespace {
const QString kTitle = QStringLiteral("Отправка на PACS");

// Where the files saved here that reached a server are remembered: one list per server address.
QString sentKey(const pacs::ServerEntry& server)
{
    // The hash turns the address into plain hex digits, since a slash inside it would split the
    // settings key into groups. Two entries with the same address share one list, and a changed
    // address starts with an empty one.
    const QByteArray address = server.addressText().toUtf8();
    return QStringLiteral("pacs/sentSavedObjects/")
           + QString::fromLatin1(QCryptographicHash::hash(address, QCryptographicHash::Sha1).toHex());
}

// Files saved on this workstation (under its folder of a reader's objects).
bool savedHere(const QString& path)
{
    // Both paths are made absolute and cleaned so that they can be compared as text. The added
    // slash keeps a sibling folder out: with the root /data/saved, /data/saved2/a.dcm does not
    // match.
    const QString root = QDir::cleanPath(QFileInfo(dicom::reading::savedObjectsFolder(QString())).absoluteFilePath());
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(root + QLatin1Char('/'));
}

// Merges into the stored list and skips paths already there, so sending a study twice does not
// grow it. Files from elsewhere are dropped, which lets the caller pass a whole study.
void rememberSent(const QStringList& files, const pacs::ServerEntry& server)
{
    const auto settings = db::SettingsStore::current().open();
    QStringList sent = settings->value(sentKey(server)).toStringList();
    for (const QString& f : files)
        if (savedHere(f) && !sent.contains(f))
            sent << f;
    settings->setValue(sentKey(server), sent);
}

// "Только новые" or the whole study; false when the reader cancelled.
bool askNewOnly(QWidget* window, const pacs::ServerEntry& server, int newCount, int studyCount, bool* newOnly)
{
    QMessageBox box(QMessageBox::Question, kTitle,
                    QStringLiteral("В исследовании есть новые объекты, сохранённые на этой станции (%1), которые ещё не "
                                   "отправлялись на %2. Отправить только их или всё исследование (файлов: %3)?")
                        .arg(newCount)
                        .arg(PacsStudySender::nodeName(server))
                        .arg(studyCount),
                    QMessageBox::NoButton, window);
    QPushButton* onlyNew = box.addButton(QStringLiteral("Только новые (%1)").arg(newCount), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(QStringLiteral("Всё исследование"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(onlyNew);
    box.exec();
    // Identity of the clicked button decides, because no standard buttons are used. On cancel
    // *newOnly is left untouched.
    if (box.clickedButton() != onlyNew && box.clickedButton() != all)
        return false;
    *newOnly = box.clickedButton() == onlyNew;
    return true;
}

} // namespace

// A description of nothing but spaces counts as missing; then a DICOMweb node is named by its base
// URL and a DIMSE node by its AE title.
QString PacsStudySender::nodeName(const pacs::ServerEntry& server)
{
    const QString name = server.description.trimmed();
    if (!name.isEmpty())
        return name;
    return server.isDicomWeb() ? server.web.baseUrl : server.aeTitle;
}

// The result is a subset of studyFiles in the same order, so comparing the two sizes tells whether
// all files are new. Paths are matched as exact strings: a file recorded under another path counts
// as unsent.
QStringList PacsStudySender::unsentSavedObjects(db::Database* archive, const QString& studyInstanceUid,
                                               const pacs::ServerEntry& server)
{
    const QStringList sent = db::SettingsStore::current().open()->value(sentKey(server)).toStringList();
    QStringList out;
    for (const QString& f : studyFiles(archive, studyInstanceUid))
        if (savedHere(f) && !sent.contains(f))
            out << f;
    return out;
}

QStringList PacsStudySender::studyFiles(db::Database* archive, const QString& studyInstanceUid)
{
    QStringList files;
    // Several instance rows may name one file; it is kept once, at its first place. Rows a, b, a
    // give a, b, so the counts shown to the reader are files, not instances.
    QSet<QString> seen;
    for (const db::SeriesRow& series : archive->seriesForStudy(studyInstanceUid)) {
        for (const db::InstanceRow& row : archive->instancesForSeries(series.seriesInstanceUid)) {
            if (!seen.contains(row.filePath)) {
                seen.insert(row.filePath);
                files << row.filePath;
            }
        }
    }
    return files;
}

QString PacsStudySender::serverMenuLabel(const pacs::ServerEntry& server)
{
    if (server.isDicomWeb()) {
        const QString name = server.description.trimmed();
        return name.isEmpty() ? QStringLiteral("%1 (DICOMweb)").arg(server.web.baseUrl)
                              : QStringLiteral("%1 (DICOMweb, %2)").arg(name, server.web.baseUrl);
    }
    return QStringLiteral("%1 (%2:%3)")
        .arg(server.description.isEmpty() ? server.aeTitle : server.description, server.host)
        .arg(server.port);
}

void PacsStudySender::sendStudyToPacs(QWidget* window, db::Database* archive, const QString& studyInstanceUid,
                                      const QPoint& globalPos)
{
    const pacs::Config config = pacs::loadConfig();
    if (config.servers.isEmpty()) {
        QMessageBox::information(window, kTitle,
                                 QStringLiteral("Нет настроенных PACS-серверов — добавьте сервер в настройках PACS."));
        return;
    }
    QMenu menu(window);
    for (const pacs::ServerEntry& server : config.servers) {
        QAction* a = menu.addAction(serverMenuLabel(server));
        // Copies made now: the handler does not see later changes of the settings.
        QObject::connect(a, &QAction::triggered, window, [window, archive, studyInstanceUid, server, config] {
            const QStringList files = studyFiles(archive, studyInstanceUid);
            // After a reader's save the node usually holds the study already: the new objects
            // alone are offered first.
            const QStringList fresh = unsentSavedObjects(archive, studyInstanceUid, server);
            // The question makes sense just for a mixed study. With 0 or 200 new files out of 200
            // the whole study goes without asking; with 3 of 200 the reader chooses.
            bool newOnly = false;
            if (!fresh.isEmpty() && fresh.size() < files.size()
                && !askNewOnly(window, server, int(fresh.size()), int(files.size()), &newOnly))
                return;
            send(window, newOnly ? fresh : files, server, config, newOnly);
        });
    }
    menu.exec(globalPos);
}

// True means that the transfer was started, not that it succeeded: the outcome is reported later
// by a message. False is returned for an empty list.
bool PacsStudySender::send(QWidget* window, const QStringList& files, const pacs::ServerEntry& server,
                           const pacs::Config& config, bool newObjectsOnly)
{
    if (files.isEmpty()) {
        QMessageBox::warning(window, kTitle, QStringLiteral("В исследовании не найдено файлов."));
        return false;
    }
    // The node as the reader named it; a web node with the service that carries the files.
    const QString node = nodeName(server);
    const QString through = server.isDicomWeb() ? QStringLiteral(" (%1)").arg(pacsnodes::sendName(server)) : QString();
    auto* progress = new QProgressDialog(QStringLiteral("Отправка на %1%2…").arg(node, through),
                                         QStringLiteral("Скрыть"), 0, files.size(), window);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    // "Скрыть" only hides the window; the transfer goes on and its result still comes.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    // The built-in cancel() would also reset the progress, and the next value set by the timer
    // could bring the hidden window back.
    QObject::disconnect(progress, &QProgressDialog::canceled, progress, &QProgressDialog::cancel);
    QObject::connect(progress, &QProgressDialog::canceled, progress, &QWidget::hide);

    // The result, and what became of the files that did not go (empty when none was tried).
    auto* watcher = new QFutureWatcher<QPair<bool, QString>>(window);
    // The progress window is a child of the window and may be destroyed before the transfer ends.
    // The window is also the context of the handler: if it goes first, nothing is reported or
    // remembered, and the saved files are offered as new again.
    QPointer<QProgressDialog> progressGuard(progress);
    QObject::connect(watcher, &QFutureWatcherBase::finished, window,
                     [window, watcher, progressGuard, node, files, server, newObjectsOnly] {
        if (progressGuard) {
            progressGuard->close();
            // The polling timer is a child of the progress window and ends with it.
            progressGuard->deleteLater();
        }
        const bool ok = watcher->result().first;
        const QString detail = watcher->result().second;
        watcher->deleteLater();
        // Remembered on full success only. After a partial failure no file of this send is
        // recorded, so the next attempt offers them all again.
        if (ok)
            rememberSent(files, server);
        if (ok && newObjectsOnly)
            plaintext::notify(QMessageBox::Information, window, kTitle,
                              QStringLiteral("Новые объекты исследования (%1) успешно отправлены на %2.")
                                  .arg(files.size())
                                  .arg(node));
        else if (ok)
            plaintext::notify(QMessageBox::Information, window, kTitle,
                              QStringLiteral("Исследование успешно отправлено на %1.").arg(node));
        else if (!detail.isEmpty()) // the node took part of it: each file that did not go says why
            plaintext::notify(QMessageBox::Warning, window, kTitle,
                              QStringLiteral("Не удалось полностью отправить %1 на %2.\n\n%3")
                                  .arg(newObjectsOnly ? QStringLiteral("новые объекты") : QStringLiteral("исследование"),
                                       node, detail));
        else
            plaintext::notify(QMessageBox::Warning, window, kTitle,
                              QStringLiteral("Не удалось полностью отправить %1 на %2 — проверьте "
                                             "настройки сервера и соединение.")
                                  .arg(newObjectsOnly ? QStringLiteral("новые объекты") : QStringLiteral("исследование"),
                                       node));
    });
    // The pool thread only counts; a timer of the progress window shows the count, so no pointer
    // to a window crosses threads.
    auto counts = std::make_shared<std::pair<std::atomic_int, std::atomic_int>>();
    // First is the number of files done, second the total. Shared ownership keeps the counters
    // alive for whichever side finishes last, the job or the timer.
    counts->first = 0;
    counts->second = files.size();
    auto* poll = new QTimer(progress);
    QObject::connect(poll, &QTimer::timeout, progress, [progress, counts] {
        // The maximum goes first, so that a value above the old maximum is not refused by the
        // progress bar.
        progress->setMaximum(counts->second.load());
        progress->setValue(counts->first.load());
    });
    poll->start(100);
    // The job gets copies and the shared counters, with no pointer to the archive or a window. The
    // future is set after the handler is connected, so even a very quick finish is not missed.
    watcher->setFuture(jobs::future([server, config, files, counts] {
        QString error; // the detail also goes to the log
        const bool ok = pacs::PacsClient::sendStudy(server, config, files, &error, [counts](int done, int total) {
            counts->second = total;
            counts->first = done;
        });
        // The log gets the error in both cases, as the returned text may be dropped. A failure
        // with the count still at 0 returns an empty detail, and the handler then advises checking
        // the settings and connection; one after 40 files returns the error itself.
        if (!ok)
            qWarning("Sending a study to PACS failed: %s", qPrintable(error));
        // Files were tried: the failure is theirs, in the user's terms; otherwise the connection's.
        return qMakePair(ok, !ok && counts->first.load() > 0 ? error : QString());
    }));
    return true;
}
