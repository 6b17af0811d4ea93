#include "PacsStudySender.h"
#include "pacsnodes.h"

#include "db/Database.h"
#include "pacs/PacsClient.h"
#include "pacs/pacs.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QFutureWatcher>
#include <QMenu>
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
}

QStringList PacsStudySender::studyFiles(db::Database* archive, const QString& studyInstanceUid)
{
    QStringList files;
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
            send(window, studyFiles(archive, studyInstanceUid), server, config);
        });
    }
    menu.exec(globalPos);
}

bool PacsStudySender::send(QWidget* window, const QStringList& files, const pacs::ServerEntry& server,
                           const pacs::Config& config)
{
    if (files.isEmpty()) {
        QMessageBox::warning(window, kTitle, QStringLiteral("В исследовании не найдено файлов."));
        return false;
    }
    // A web node has no host: it is named as in the menu, with the service that carries the files.
    const QString host = server.isDicomWeb() ? server.displayName() : server.host;
    const QString through = server.isDicomWeb() ? QStringLiteral(" (%1)").arg(pacsnodes::sendName(server)) : QString();
    auto* progress = new QProgressDialog(QStringLiteral("Отправка на %1%2…").arg(host, through),
                                         QStringLiteral("Скрыть"), 0, files.size(), window);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    // "Скрыть" only hides the window; the transfer goes on and its result still comes.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    QObject::disconnect(progress, &QProgressDialog::canceled, progress, &QProgressDialog::cancel);
    QObject::connect(progress, &QProgressDialog::canceled, progress, &QWidget::hide);

    auto* watcher = new QFutureWatcher<bool>(window);
    QPointer<QProgressDialog> progressGuard(progress);
    QObject::connect(watcher, &QFutureWatcherBase::finished, window, [window, watcher, progressGuard, host] {
        if (progressGuard) {
            progressGuard->close();
            progressGuard->deleteLater();
        }
        const bool ok = watcher->result();
        watcher->deleteLater();
        if (ok)
            plaintext::notify(QMessageBox::Information, window, kTitle,
                              QStringLiteral("Исследование успешно отправлено на %1.").arg(host));
        else
            plaintext::notify(QMessageBox::Warning, window, kTitle,
                              QStringLiteral("Не удалось полностью отправить исследование на %1 — проверьте "
                                             "настройки сервера и соединение.")
                                  .arg(host));
    });
    // The pool thread only counts; a timer of the progress window shows the count, so no pointer
    // to a window crosses threads.
    auto counts = std::make_shared<std::pair<std::atomic_int, std::atomic_int>>();
    counts->first = 0;
    counts->second = files.size();
    auto* poll = new QTimer(progress);
    QObject::connect(poll, &QTimer::timeout, progress, [progress, counts] {
        progress->setMaximum(counts->second.load());
        progress->setValue(counts->first.load());
    });
    poll->start(100);
    watcher->setFuture(jobs::future([server, config, files, counts] {
        QString error; // the box says what failed in the user's terms; the detail goes to the log
        const bool ok = pacs::PacsClient::sendStudy(server, config, files, &error, [counts](int done, int total) {
            counts->second = total;
            counts->first = done;
        });
        if (!ok)
            qWarning("Sending a study to PACS failed: %s", qPrintable(error));
        return ok;
    }));
    return true;
}
