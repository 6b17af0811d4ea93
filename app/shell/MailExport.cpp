// Sending a study by e-mail: the portable ZIP is packed on a pool thread, then a menu opens a new
// message in the mail program or a web-mail service, and the ZIP's folder is shown for attaching.
#include "MailExport.h"

#include "PortableExports.h"

#include "shell/emailurls.h"
#include "shell/portablezip.h"

#include "db/Database.h"
#include "output/exportnames.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

#include <tuple>

MailExport::MailExport(PortableExports* exports, QWidget* window)
    : QObject(window)
    , m_exports(exports)
    , m_window(window)
{
}

void MailExport::sendStudyByEmail(const QString& studyUid)
{
    db::StudyRow row;
    if (!m_exports->findStudyRow(studyUid, &row))
        return;
    const QStringList files = m_exports->studyFileList(studyUid);
    if (files.isEmpty()) {
        QMessageBox::warning(m_window, QStringLiteral("Отправка по email"), QStringLiteral("В исследовании не найдено файлов."));
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(m_window, QStringLiteral("Куда сохранить архив для отправки"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    const QString zipPath =
        QDir(folder).filePath(exportnames::patientFolderName(row.patientName, row.patientId) + QStringLiteral(".zip"));

    auto* progress = new QProgressDialog(QStringLiteral("Упаковка файлов и портативного просмотрщика в архив…"), QString(),
                                         0, 100, m_window);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setCancelButton(nullptr);
    progress->setValue(0);
    progress->show();
    QPointer<QProgressDialog> guard(progress);

    const QString programFolder = m_exports->programFolder();
    const QStringList programFiles = m_exports->programFiles();
    const QString patientName = row.patientName;
    // (saved, the archive's path when saved or else the error text, warnings of its DICOMDIR)
    auto* watcher = new QFutureWatcher<std::tuple<bool, QString, QStringList>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, guard, patientName] {
        const auto [ok, text, warnings] = watcher->result();
        watcher->deleteLater();
        if (guard) {
            guard->close();
            guard->deleteLater();
        }
        for (const QString& w : warnings)
            plaintext::notify(QMessageBox::Warning, m_window, QStringLiteral("Архив для e-mail"), w);
        if (ok)
            showEmailSendMenu(text, patientName);
        else
            plaintext::notify(QMessageBox::Critical, m_window, QStringLiteral("Ошибка создания архива"), text);
    });
    watcher->setFuture(jobs::future([files, programFolder, programFiles, zipPath, guard] {
        QString error;
        QString saved;
        QStringList warnings;
        const bool ok = portablezip::create(files, programFolder, programFiles, zipPath, &error, [guard](int value, int maximum) {
            QMetaObject::invokeMethod(
                qApp,
                [guard, value, maximum] {
                    if (!guard)
                        return;
                    guard->setMaximum(maximum);
                    guard->setValue(value);
                },
                Qt::QueuedConnection);
        }, &saved, &warnings);
        return std::make_tuple(ok, ok ? saved : error, warnings);
    }));
}

void MailExport::showEmailSendMenu(const QString& zipPath, const QString& patientName)
{
    Q_UNUSED(patientName) // kept out of the addresses: they travel to the mail services
    const QString zipFolder = QFileInfo(zipPath).absolutePath();
    const QList<emailurls::Target> targets =
        emailurls::targets(emailurls::subject(), emailurls::body(QDir::toNativeSeparators(zipFolder)));
    // Popped up, not waited for: this runs in the packing's completion.
    auto* menu = new QMenu(m_window);
    for (const emailurls::Target& t : targets) {
        const QUrl url = t.url;
        connect(menu->addAction(t.menuText), &QAction::triggered, this, [url] { QDesktopServices::openUrl(url); });
    }
    // Whatever was chosen, or nothing: the ZIP is attached by hand from its folder. Queued, as a
    // chosen entry is triggered after the menu has begun to hide.
    connect(menu, &QMenu::aboutToHide, this, [this, menu, zipFolder] {
        menu->deleteLater();
        QMetaObject::invokeMethod(
            this, [zipFolder] { QDesktopServices::openUrl(QUrl::fromLocalFile(zipFolder)); }, Qt::QueuedConnection);
    });
    menu->popup(m_window->mapToGlobal(m_window->rect().center()));
}
