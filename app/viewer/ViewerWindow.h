#pragma once
// The study viewer: the grouped series list on the left, up to 3 x 3 image panels on the right,
// the toolbar above. The window is a façade: the grid, the list, the toolbar, the presets and the
// cross-panel geometry live in their own collaborators; the window holds the state they share
// (one PanelSlot per panel) and routes the panels' signals. The launchers see it only through a
// LaunchContext; the shell hands in the launch factories and the study browser's operations.

#include "db/InstanceRow.h"
#include "viewer/LiverScheme.h"
#include "viewer/PanelSlot.h"
#include "viewer/VertebraLabels.h"
#include "viewer/ViewerServices.h"
#include "viewer/ViewerSync.h"
#include "viewer/ViewerToolbar.h"
#include "viewer/ViewerWindowPanels.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include <QLineF>
#include <QPointF>
#include <QVector3D>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class GridLayoutPicker;
class MsLesionsTracker;
class ImageViewportWidget;
class PanelGrid;
class QAction;
class QListWidgetItem;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class SeriesListWidget;
class SeriesThumbnailLoader;
class ViewerLaunchers;

namespace db {
class Database;
struct SeriesRow;
} // namespace db

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    // One switchable entry of the additional-functions menu.
    struct WindowFunction {
        QPointer<QAction> action;
        std::function<bool()> isActive;
        std::function<void()> deactivate;
    };

    // database is borrowed and must outlive the window. seriesUid may be empty: the first series
    // of the list is opened. Without services no window of another folder can be launched and the
    // study browser's operations do nothing.
    ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid,
                 QWidget* parent = nullptr, bool portable = false);
    ViewerWindow(db::Database* database, const QString& studyUid, const QString& seriesUid, ViewerServices services,
                 QWidget* parent = nullptr, bool portable = false);
    ~ViewerWindow() override;

    // Files of a series arrived after the window opened: rows are the series' complete rows as
    // the archive now holds them.
    void appendInstancesIfSeriesVisible(const QString& seriesUid, const QList<db::InstanceRow>& rows);

    void loadStudySeries();
    void loadSeriesByUid(const QString& uid);

    // Grid and active panel
    void setGridLayout(int rows, int cols);
    void setActiveViewport(int index);
    int activeViewportIndexValue() const { return activeViewportIndex; }
    // The active panel (built when needed); null only outside 0..8.
    ImageViewportWidget* activePanel() const;
    // All nine panels, built, in index order.
    QList<ImageViewportWidget*> allPanels() const { return panels.toList(); }
    // The tool on all nine panels, without moving the tool menu's tick.
    void setMeasurementModeOnAllPanels(int mode);
    int gridRowCount() const { return gridRows; }
    int gridColumnCount() const { return gridColumns; }
    bool isPanelDetached(int index) const;
    QMainWindow* detachedWindowOf(int index) const;

    // Series list
    void refreshSeriesList();
    void rebuildGroupedSeriesList();
    void updateActiveSeriesHighlight();
    void stepToAdjacentSeries(int viewportIndex, int direction);

    // Cross-panel synchronisation
    void updateReferenceLines();
    void onCursor3DClicked(int viewportIndex, const QPointF& imagePixelPos);
    void onCursor3DReleased();
    void setReferenceLinesEnabled(bool on);
    bool referenceLinesShown() const { return referenceLinesEnabled; }
    void setSyncSlices(bool on);

    // Window/level presets
    void rebuildWindowPresetMenu(QMenu* menu);
    void addCustomWindowPreset();
    void removeCustomWindowPreset();

    // Additional-functions menu
    void registerToggleFunction(QAction* action, std::function<bool()> isActive, std::function<void()> deactivate);
    void registerWindowFunction(QAction* action);
    void refreshFunctionChecks();
    bool toggleOffWindowFunction(QAction* action);
    // The window an analysis entry opened; its tick follows that window.
    void rememberActionWindow(QAction* action, QWidget* window) { actionWindows.insert(action, window); }

    // How the study browser comes back ("К списку исследований"); the browser's operations handed
    // in with the services are the default.
    void setBackToListHandler(std::function<void(ViewerWindow*)> handler) { backToList = std::move(handler); }

    // What the window shows, for its creator and for tests.
    QString studyInstanceUid() const { return studyUid; }
    ImageViewportWidget* panel(int index) const { return panels.value(index); }
    QString panelSeriesUid(int index) const;
    QString panelTitle(int index) const;
    QList<db::InstanceRow> panelRows(int index) const;
    SeriesListWidget* seriesListWidget() const { return seriesList; }
    QWidget* panelArea() const { return panelContainer; }
    QToolBar* viewerToolbar() const { return toolbarParts.bar; }
    QAction* toolAction(int mode) const { return toolbarParts.tools.value(mode); }
    QList<QLineF> referenceLinesOf(int index) const;
    std::optional<QPointF> cursorMarkerOf(int index) const;
    bool thumbnailsPending() const;
    // True from construction until the first series is in its panel (after the window's first
    // paint, or on the next event-loop turn when it is not shown, or earlier when a caller changes
    // the panels first).
    bool isOpening() const { return openPending; }

    // Launchers, background builds, study comparison and printing. The launch handlers and the
    // builds live in ViewerLaunchers; windows of other folders come through the launch registry.
    void updateDceButtonState();
    void updateSubtractionButtonState();
    void startFusionBuild(const QString& seriesUid, const QString& caption);
    void startCurtainBuild(const QString& seriesUid, const QString& caption);
    // presentation: 0 curved MPR, 1 vessel analysis, 2 panoramic (launch::CurvedMprPresentation).
    void startCurvedMprBuild(const QList<std::array<double, 3>>& points, int presentation);
    void startVesselAutoTrack(const QList<std::array<double, 3>>& points);
    void compareWithStudy(const QString& studyUid);
    // How the study browser reloads its study list after a tag edit; by default through the
    // browser's operations handed in with the services.
    void setStudyListRefresher(std::function<void()> refresher) { refreshStudyListHandler = std::move(refresher); }
    ViewerLaunchers* launchActions() const { return launchers; }

public slots:
    void onSeriesThumbnailActivated(QListWidgetItem* item);
    void onViewportSliceChanged(int sourceViewportIndex, int index, int total);
    void onGridLayoutChosen(int rows, int cols);
    void onSeriesMenuRequested(int viewportIndex, const QPoint& globalPos);
    void toggleDetachViewport(int viewportIndex);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class LaunchBridge;

    void setupUi();
    void setupWindowPresetHotkeys();
    ImageViewportWidget* buildPanel(int index);
    void connectPanel(int index, ImageViewportWidget* p);
    void completePendingOpen();
    void readStudyHeader();
    void addStudyGroupToSeriesList(const QString& groupStudyUid);
    void updateSeriesItemContents(QListWidgetItem* item, const db::SeriesRow& row);
    void applyThumbnail(const QString& seriesUid, const QImage& image);
    bool knowsSeries(const QString& uid) const;
    void fitLoadedPanelsLater(const QList<int>& indexes);
    // The slot of the active panel; null outside 0..8.
    const PanelSlot* activeSlot() const;

    QList<WindowFunction> windowFunctions;
    QHash<QAction*, QPointer<QWidget>> actionWindows;
    db::Database* database = nullptr;
    QString studyUid;
    bool portable = false;
    db::SeriesOverlayInfo studyHeader;
    QMap<QString, db::SeriesOverlayInfo> studyHeaders;
    SeriesListWidget* seriesList = nullptr;
    QWidget* panelContainer = nullptr;
    PanelGrid* grid = nullptr;
    ViewerWindowPanels panels;
    std::array<PanelSlot, viewerpanels::kCount> panelSlots;
    int activeViewportIndex = 0;
    int gridRows = 1;
    int gridColumns = 1;
    bool syncSlices = false;
    bool syncGuard = false;
    bool referenceLinesEnabled = true;
    QTimer* seriesRefreshTimer = nullptr;
    bool firstShowDone = false;

    ViewerToolbar* toolbarBuilder = nullptr;
    ViewerToolbar::Built toolbarParts;
    SeriesThumbnailLoader* thumbnails = nullptr;
    std::shared_ptr<BrowserOperations> browser;
    std::function<void(ViewerWindow*)> backToList;
    std::function<void()> refreshStudyListHandler;
    std::unique_ptr<LaunchBridge> launchBridge;
    ViewerLaunchers* launchers = nullptr;

    // The construction's series, loaded after the first paint or on the next event-loop turn.
    bool openPending = false;
    bool openAfterPaint = false;
    QString openSeriesUid;
    // Full row lists of series handed over (by a PACS retrieve) while the open was pending: the
    // open and the thumbnails use them instead of reading the archive while an import writes it.
    QHash<QString, QList<db::InstanceRow>> handedRows;
    QList<db::InstanceRow> rowsInMemory(const QString& seriesUid) const;
    QTimer* openTimer = nullptr;
    QTimer* panelBuilder = nullptr;

    // ---- Anatomical marking, protocol draft, toolbar customisation, portable toolbar ----
public:
    // Vertebra labels
    bool chooseVertebraLabelStart();
    void onVertebraLabelClicked(int viewportIndex, const QPointF& imagePixelPos);
    void clearVertebraLabels();
    QList<VertebraLabel> placedVertebraLabels() const { return vertebraSequence.labels; }
    int nextVertebraLabelIndex() const { return vertebraSequence.nextIndex; }
    // MS lesions: lines of the MS-lesion tool go to the study's lesions dialog (null without its
    // factory, and then the tool stays disabled).
    MsLesionsTracker* msLesions() const;
    void onMsLesionDrawn(int viewportIndex, const QPointF& a, const QPointF& b);
    void updateMsLesionMarkers();
    void showPatientPoint(const QVector3D& point);
    // Liver-segment scheme
    void toggleLiverScheme();
    bool liverSchemeActive() const { return liverScheme.active(); }
    int liverSchemeStepValue() const { return liverScheme.step(); }
    void onSchemePointClicked(int viewportIndex, const QPointF& imagePixelPos);
    void updateLiverSchemeOverlay();
    void showLiverSchemeHint();
    // All three kinds of marks on all panels.
    void updateAnatomicalMarkers();
    // "Черновик протокола…"
    void showProtocolDraft();

private:
    // The study a panel's series belongs to (the window's own for a series it cannot place).
    QString panelStudyUid(int index) const;

    vertebralabels::Sequence vertebraSequence;
    QPointer<MsLesionsTracker> msLesionsDialog;
    liverscheme::Placement liverScheme;
    // ---- end of anatomical marking, protocol draft and toolbars ----
};
