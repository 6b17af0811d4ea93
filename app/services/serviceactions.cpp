/*
 * Adds menu entries that open modal dialogs, and starts the background work that follows the study
 * browser's appearance. The four add functions differ only in dialog type and text and share one
 * template; the delayed work needs a running event loop.
 */
#include "serviceactions.h"

#include "AboutDialog.h"
#include "BugReportDialog.h"
#include "HelpDialog.h"
#include "SettingsDialog.h"
#include "crashreport.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace services {

namespace {
template <typename Dialog>
QAction* addDialogAction(QMenu* menu, QWidget* window, const QString& text)
{
    QAction* action = menu->addAction(text);
    // Turns null if the window is destroyed before the menu, so the dialog then opens without a
    // parent instead of with a dangling one.
    QPointer<QWidget> parent(window);
    QObject::connect(action, &QAction::triggered, menu, [parent] {
        Dialog dialog(parent);
        dialog.exec(); // the result carries nothing the caller needs
    });
    return action;
}
} // namespace

QAction* addStorageSettingsAction(QMenu* menu, QWidget* window)
{
    return addDialogAction<SettingsDialog>(menu, window, QStringLiteral("Управление хранилищем…"));
}

QAction* addHelpAction(QMenu* menu, QWidget* window)
{
    return addDialogAction<HelpDialog>(menu, window, QStringLiteral("Помощь…"));
}

QAction* addAboutAction(QMenu* menu, QWidget* window)
{
    return addDialogAction<AboutDialog>(menu, window, QStringLiteral("О программе…"));
}

QAction* addBugReportAction(QMenu* menu, QWidget* window)
{
    return addDialogAction<BugReportDialog>(menu, window, QStringLiteral("Сообщить об ошибке…"));
}

void startWithStudyBrowser(QWidget* studyBrowser, const QStringList& arguments)
{
    auto* about = new AboutDialog(studyBrowser);
    about->hide();
    about->checkForUpdates(true);

    // The browser is the timer's context: if it is destroyed first, the call is dropped and the
    // captured pointer is never used.
    QTimer::singleShot(1200, studyBrowser,
                       [studyBrowser] { crashreport::showPendingReportsDialog(studyBrowser); });
    bool crashTest = false;
    const QString kind = crashreport::crashTestKind(arguments, &crashTest);
    if (crashTest)
        QTimer::singleShot(2500, studyBrowser, [kind] { crashreport::runCrashTest(kind); });
}

} // namespace services
