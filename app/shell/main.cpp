// The program's entry: process-wide preparation, the run mode, the event loop and the ordered
// shutdown.
#include "Handoff.h"
#include "commandline.h"
#include "LocalApiServer.h"
#include "PageOpenConfirmation.h"
#include "MainWindow.h"
#include "PortableRun.h"
#include "RunModes.h"
#include "SingleInstance.h"
#include "QuitOnSignal.h"
#include "ViewerLauncher.h"
#include "portable.h"
#include "priorlink.h"

#include "analysis/AnalysisLaunch.h"
#include "analysis/CardiacMsLaunch.h"
#include "analysis/StitchingLaunch.h"
#include "analysis/SheetsLaunch.h"
#include "analysis/ContrastLaunch.h"
#include "calculators/CalculatorsLaunch.h"
#include "mpr/CurvedMprLaunch.h"
#include "mpr/MprLaunch.h"
#include "dicom/privatefiles.h"
#include "dicom/dicom.h"
#include "pacs/PacsDownloadDialog.h"
#include "pacs/PacsOpenCoordinator.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/ViewerWindow.h"
#include "vrt3d/Vrt3DLaunch.h"
#include "vrt3d/EndoscopyLaunch.h"
#include "services/AppContext.h"
#include "services/crashreport.h"
#include "services/serviceactions.h"
#include "services/theme.h"
#include "services/wlhotkeys.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <memory>

int main(int argc, char** argv)
{
    // The error-mode step of other platforms has no counterpart here.
    // A peer that closes its end (a PACS, the relay, an SSH server) must give a write error, not
    // end the program: libssh2 and the DICOM toolkit write to sockets without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    // The help and version texts need no display.
    if (const std::optional<int> answered = commandline::answerInfoOption(argc, argv, QW_VERSION))
        return *answered;
    // Studies, caches and the archive index are patient data: nothing the program writes is
    // readable by other users. Set before any thread exists.
    dicom::privatefiles::restrictProcessUmask();
    dicom::registerMetaTypes();
    // Before the application object: it reads the scale variable when it is created.
    theme::applyInterfaceScaleEnvironment();

    int result = 0;
    {
        QApplication app(argc, argv);
        // Before the toolkit first reads its dictionary: a program copy carries its own.
        portable::useBundledDicomDictionary(QCoreApplication::applicationDirPath());
        wlhotkeys::installFilter(&app);
        QApplication::setApplicationName(QStringLiteral("Quarnelwick"));
        QApplication::setOrganizationName(QStringLiteral("Haldemorn"));
        QApplication::setApplicationDisplayName(
            QStringLiteral("Kavrilon-dcm (для ознакомительного просмотра, не медицинское изделие)"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/app.ico")));
        crashreport::install();
        QApplication::setQuitOnLastWindowClosed(false);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        theme::useRussianQtTexts();
        theme::apply(app, theme::isDarkPreferred());
        dicom::registerCodecs();
        // The settings, caches and background jobs of the run. Its jobs are drained before the
        // codecs go.
        services::AppContext context;
        jobs::JobContext& jobContext = context.jobs();
        // The windows of other folders that viewers open, each folder plugging in its own.
        launch::Factories windowFactories;
        calculators::registerFactories(windowFactories);
        mprlaunch::registerFactories(windowFactories);
        analysiswindows::registerFactories(windowFactories);
        vrt3d::registerFactories(windowFactories);
        endoscopy::registerFactories(windowFactories);
        curvedmprlaunch::registerFactories(windowFactories);
        cardiacms::registerFactories(windowFactories);
        stitching::registerFactories(windowFactories);
        measurementsheets::registerFactories(windowFactories);
        contrastwindows::registerFactories(windowFactories);
        shell::quitEventLoopOnTerminationSignals(&app);

        // ---- Run modes -------------------------------------------------------------------
        // Portable mode ("portable.marker" beside the executable): one viewer over an archive in
        // memory, with its own event loop.
        if (runmodes::isPortableRun(QCoreApplication::applicationDirPath())) {
            // No study browser: its dialogs still serve the viewer.
            const ViewerServices portableServices{windowFactories,
                                                  std::make_shared<shell::StudyBrowserOperations>(), {}, {}};
            {
                PortableRun run(QCoreApplication::applicationDirPath(),
                                {[portableServices](db::Database* archive, const QString& study,
                                                    const QString& series) -> QWidget* {
                                     return new ViewerWindow(archive, study, series, portableServices, nullptr, true);
                                 },
                                 [](QWidget* viewer, const QString& series, const QList<db::InstanceRow>& rows) {
                                     if (auto* v = qobject_cast<ViewerWindow*>(viewer))
                                         v->appendInstancesIfSeriesVisible(series, rows);
                                 }});
                result = run.exec();
            } // its walk is told to stop and its archive in memory goes before the drain
            jobContext.drain(5000);
            dicom::unregisterCodecs();
            return result;
        }
        const std::optional<pacs::OpenStudyRequest> pending = runmodes::pendingOpenRequest(app.arguments());
        // Held until main returns: a second instance of this user hands its request over and ends.
        SingleInstance instance;
        if (!instance.tryAcquire()) {
            const bool handedOver = forwardToRunningInstance(pending);
            jobContext.drain(5000);
            dicom::unregisterCodecs();
            return handedOver ? 0 : 1;
        }
        kavrilon::LocalApiServer* bridge = runmodes::startBridge(&app);

        // ---- Windows of other folders ------------------------------------------------------
        // Every viewer gets the launch factories and the browser's operations; the browser joins
        // the operations once it exists.
        const auto browserOps = std::make_shared<shell::StudyBrowserOperations>();
        // One protocols file for every viewer: read once, again only when it changes.
        const auto hangingProtocols = std::make_shared<HangingProtocolStore>(HangingProtocolStore::defaultPath());
        const ViewerServices viewerServices{windowFactories, browserOps, hangingProtocols, {}};
        const auto makeViewer = [viewerServices](db::Database* archive, const QString& study,
                                                 const QString& series) -> QWidget* {
            auto* viewer = new ViewerWindow(archive, study, series, viewerServices, nullptr, false);
            // The prior lands in the archive, where «Сравнить с…» offers it; one fetched after the
            // open takes its panels of the protocol the viewer is laid out by.
            priorlink::attach(viewer, archive, study, [](QWidget* w, const QString& prior, bool fetched) {
                auto* v = qobject_cast<ViewerWindow*>(w);
                if (fetched && v && v->hangingProtocols())
                    v->hangingProtocols()->priorArrived(prior);
            });
            return viewer;
        };
        const auto appendToViewer = [](QWidget* viewer, const QString& series, const QList<db::InstanceRow>& rows) {
            if (auto* v = qobject_cast<ViewerWindow*>(viewer))
                v->appendInstancesIfSeriesVisible(series, rows);
            // A prior search that found only a key-object note so far waits for these.
            priorlink::seriesArrived(viewer);
        };
        // Viewers a PACS open makes are shown by the browser's pending-viewer rule.
        const pacs::PacsOpenCoordinator::ViewerHooks pacsViewerHooks{
            [makeViewer, browserOps](const QString& study, const QString& series) -> QWidget* {
                MainWindow* browser = browserOps->attached();
                if (!browser)
                    return nullptr;
                QWidget* viewer = makeViewer(browser->archive(), study, series);
                // Shown on the next turn: building the window and painting a new window's buffer
                // for the first time in one turn held the thread longer than a retrieve may.
                QTimer::singleShot(0, viewer, [viewer, browserOps] {
                    if (MainWindow* b = browserOps->attached())
                        b->openViewerReplacingPending(viewer);
                });
                return viewer;
            },
            appendToViewer};
        shell::BrowserWindows browserWindows;
        browserWindows.viewer = makeViewer;
        browserWindows.pacsWorkspace = [pacsViewerHooks](db::Database* archive, QWidget* browserWidget) -> QDialog* {
            auto* workspace = new PacsDownloadDialog(archive, browserWidget);
            workspace->setAttribute(Qt::WA_DeleteOnClose);
            if (auto* browser = qobject_cast<MainWindow*>(browserWidget))
                browser->connectPacsWorkspace(workspace);
            workspace->coordinator()->setViewerHooks(pacsViewerHooks);
            return workspace;
        };

        {
            MainWindow browser(browserWindows);
            browserOps->attach(&browser);
            browser.show();
            // A folder, DICOMDIR or archive the desktop entry hands over.
            commandline::importGivenFiles(browser.imports(), QApplication::arguments());
            // The quiet update check, the crash-report offer after 1200 ms and the crash test.
            services::startWithStudyBrowser(&browser, QApplication::arguments());

            // Open requests of the bridge and of open links go to one coordinator.
            auto* coordinator = new pacs::PacsOpenCoordinator(browser.archive(), &browser);
            coordinator->setViewerHooks(pacsViewerHooks);
            if (bridge) {
                QObject::connect(bridge, &kavrilon::LocalApiServer::openStudyRequested, &browser,
                                 [coordinator](const QString& uid, const QString& host, int port, const QString& aet,
                                               const QString& node) {
                                     coordinator->openFromRemoteRequest(pacs::OpenStudyRequest{uid, host, port, aet, node});
                                 }, Qt::QueuedConnection);
                // A page's request (no key) opens nothing until the user agrees.
                auto* confirmation = new shell::PageOpenConfirmation(&browser);
                QObject::connect(bridge, &kavrilon::LocalApiServer::pageOpenRequested, confirmation,
                                 [confirmation](const QString& origin, const QString& uid, const QString& host, int port,
                                                const QString& aet, const QString& node) {
                                     confirmation->ask(origin, pacs::OpenStudyRequest{uid, host, port, aet, node});
                                 }, Qt::QueuedConnection);
                QObject::connect(confirmation, &shell::PageOpenConfirmation::confirmed, coordinator,
                                 [coordinator](const QString& uid, const QString& host, int port, const QString& aet,
                                               const QString& node) {
                                     coordinator->openFromRemoteRequest(pacs::OpenStudyRequest{uid, host, port, aet, node});
                                 });
                bridge->setOpenRequestsOnHold([c = QPointer<pacs::PacsOpenCoordinator>(coordinator),
                                               q = QPointer<shell::PageOpenConfirmation>(confirmation)] {
                    return (c && c->questionPending()) || (q && q->isPending());
                });
                QObject::connect(bridge, &kavrilon::LocalApiServer::focusRequested, &browser,
                                 &MainWindow::bringToFrontAndShow, Qt::QueuedConnection);
            }
            if (pending)
                QTimer::singleShot(0, &browser, [coordinator, request = *pending] {
                    coordinator->openFromRemoteRequest(request);
                });

            result = app.exec();
        } // the browser saves its columns, stops its imports and services, then closes the archive
        // Threads and pool tasks told to stop while the event loop ran may still decode, and
        // volume builds may still run: they are told to give up, and the codecs and the static
        // pools and caches go only once they have ended (or the wait gave up on them).
        jobContext.drain(5000);
        dicom::unregisterCodecs();
    }
    return result;
}
