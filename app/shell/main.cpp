// The program's entry: process-wide preparation, the run mode, the event loop and the ordered
// shutdown.
#include "MainWindow.h"
#include "QuitOnSignal.h"
#include "ViewerLauncher.h"

#include "dicom/dicom.h"
#include "services/crashreport.h"
#include "services/serviceactions.h"
#include "services/theme.h"
#include "services/wlhotkeys.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

#include <memory>

int main(int argc, char** argv)
{
    // The error-mode step of other platforms has no counterpart here.
    dicom::registerMetaTypes();
    // Before the application object: it reads the scale variable when it is created.
    theme::applyInterfaceScaleEnvironment();

    int result = 0;
    {
        QApplication app(argc, argv);
        wlhotkeys::installFilter(&app);
        QApplication::setApplicationName(QStringLiteral("Quarnelwick"));
        QApplication::setOrganizationName(QStringLiteral("Haldemorn"));
        QApplication::setApplicationDisplayName(
            QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
        crashreport::install();
        QApplication::setQuitOnLastWindowClosed(false);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        theme::apply(app, theme::isDarkPreferred());
        dicom::registerCodecs();
        shell::quitEventLoopOnTerminationSignals(&app);

        // ---- Run modes -------------------------------------------------------------------
        // Portable mode ("portable.marker" beside the executable) returns from here with its own
        // event loop. Then, for a normal run: the open-link scan of the arguments, the per-user
        // single-instance lock with the hand-off of a second instance (exit code 0), and the
        // loopback bridge with the application object as parent. Until those exist the program
        // carries on as the first instance.
        // ------------------------------------------------------------------------------------

        // ---- Windows of other folders ------------------------------------------------------
        // The viewer window plugs in here: shell::setViewerFactory(...) creating a ViewerWindow
        // (archive, study UID, series UID, no parent, portable = false). The PACS workspace the
        // same way through shell::setPacsWorkspaceFactory(...).
        // ------------------------------------------------------------------------------------

        {
            MainWindow browser;
            browser.show();
            // The quiet update check, the crash-report offer after 1200 ms and the crash test.
            services::startWithStudyBrowser(&browser, QApplication::arguments());

            // ---- First-instance services bound to the browser ----------------------------------
            // The PACS open coordinator (browser's archive, browser as parent), the bridge's
            // open and focus requests (queued, bound to the browser), and the pending open request
            // served from a zero-delay timer go here.
            // ------------------------------------------------------------------------------------

            result = app.exec();
        } // the browser saves its columns, stops its imports and services, then closes the archive
        // Unregistered after the browser is gone: its mini PACS thread may still decode until it
        // has stopped.
        dicom::unregisterCodecs();
    }
    return result;
}
