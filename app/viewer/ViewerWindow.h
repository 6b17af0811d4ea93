#pragma once
// The study viewer: the grouped series list on the left, up to 3 x 3 image panels on the right,
// the toolbar above. The window is a thin façade that wires collaborators, each owning its own
// state: the grid (PanelGrid), the series list (ViewerSeriesList), the toolbar (ViewerToolbar),
// the presets (ViewerPresetMenu), the menu's switches (WindowFunctions), cross-panel geometry
// (PanelSync), anatomical marks (AnatomicalMarking) and the launchers (ViewerLaunchers). They
// share one ViewerState (the panels and what each was loaded with); the window keeps only the
// opening sequence and routes the panels' signals. The launchers see it through a LaunchContext;
// the shell hands in the launch factories and the study browser's operations.

#include "db/InstanceRow.h"
#include "viewer/ViewerServices.h"
#include "viewer/ViewerState.h"
#include "viewer/ViewerToolbar.h"
#include "viewer/WindowFunctions.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class AnatomicalMarking;
class ImageViewportWidget;
class MsLesionsTracker;
class PanelGrid;
class PanelSync;
class SliceAlignActions;
class WindowSync;
class QAction;
class QListWidgetItem;
class QTimer;
class QToolBar;
class ReadingActions;
class ReadingSession;
class SegmentationDisplay;
class SeriesListWidget;
class ViewerLaunchers;
class HangingProtocolApply;
class ViewerPresetMenu;
class ViewerSeriesList;

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    using WindowFunction = WindowFunctions::WindowFunction;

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
    // Into the active panel; a UID the series list does not hold is ignored.
    void loadSeriesByUid(const QString& uid);
    // The first series of another study into the first free panel of the grid (grown as needed).
    void compareWithStudy(const QString& studyUid);
    // Another study's series join the list under its header (a prior a protocol shows).
    void addStudyToList(const QString& studyUid, const db::SeriesOverlayInfo& header);
    // Panel `index` shows nothing and holds no series.
    void clearPanel(int index);

    // Grid and active panel
    void setGridLayout(int rows, int cols);
    void setActiveViewport(int index);
    // The active panel (built when needed); null only outside 0..8.
    ImageViewportWidget* activePanel() const;
    // Panel `index` (built when needed); null outside 0..8.
    ImageViewportWidget* panel(int index) const { return shared.panels.value(index); }
    // All nine panels, built, in index order.
    QList<ImageViewportWidget*> allPanels() const { return shared.panels.toList(); }
    // The tool on all nine panels, without moving the tool menu's tick.
    void setMeasurementModeOnAllPanels(int mode);
    void stepToAdjacentSeries(int viewportIndex, int direction);

    // Cross-panel synchronisation (the switches of the toolbar).
    void setReferenceLinesEnabled(bool on);
    void setSyncSlices(bool on);
    // Panels (row * 3 + column) whose window/level the user sets together, by group.
    void setWindowGroups(const QList<QList<int>>& groups);
    // A panel of another window of this viewer's set (its companions on further screens) scrolled:
    // the panels here follow it when scrolling together is on.
    void followPanelOfSet(const ImageViewportWidget* source, const QString& sourceStudyUid, int index, int total);

    // What the window shows, for its creator and for tests.
    SeriesListWidget* seriesListWidget() const;
    bool thumbnailsPending() const;
    // True from construction until the first series is in its panel (after the window's first
    // paint, or on the next event-loop turn when it is not shown, or earlier when a caller changes
    // the panels first).
    bool isOpening() const { return openPending; }
    QWidget* panelArea() const { return panelContainer; }
    QToolBar* viewerToolbar() const { return toolbarParts.bar; }
    QAction* toolAction(int mode) const { return toolbarParts.tools.value(mode); }
    // The study's MS-lesion list; null without its factory (the tool then stays disabled).
    MsLesionsTracker* msLesions() const;

    // The collaborators, for the toolbar and for tests.
    const ViewerState& state() const { return shared; }
    PanelGrid* panelGrid() const { return grid; }
    PanelSync* panelSync() const { return sync.get(); }
    AnatomicalMarking* marking() const { return marks; }
    ViewerSeriesList* seriesList() const { return series; }
    ViewerPresetMenu* presets() const { return presetMenu; }
    WindowFunctions* windowFunctions() const { return functions.get(); }
    // Null in portable mode.
    ViewerLaunchers* launchActions() const { return launchers; }
    // What the reader keeps of the study (measurements, display, key images) and its entries;
    // null in portable mode and without an archive.
    ReadingSession* readingSession() const { return reading; }
    ReadingActions* readingEntries() const { return readingActions; }
    // The segmentation shown over the panels (a SEG or RTSTRUCT series chosen in the list).
    SegmentationDisplay* segmentations() const { return segmentation; }
    // The hanging protocols applied to the study; null in portable mode.
    HangingProtocolApply* hangingProtocols() const { return hanging; }

signals:
    // The reader scrolled panel viewportIndex to slice index of total while scrolling together is
    // on: the set's other windows follow.
    void panelScrolled(int viewportIndex, int index, int total);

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
    void startOpening(const QString& seriesUid);
    ImageViewportWidget* buildPanel(int index);
    void connectPanel(int index, ImageViewportWidget* p);
    void completePendingOpen();
    void readStudyHeader();
    // Lines, marks and the status text that goes with them, after any panel moved.
    void updateReferenceLines();
    // The active panel's series changed: the list's check mark and the launchers' entries follow.
    void activeSeriesChanged();
    void fitLoadedPanelsLater(const QList<int>& indexes);
    QList<db::InstanceRow> rowsInMemory(const QString& seriesUid) const;
    // The panels built so far (the others were never shown).
    QList<ImageViewportWidget*> builtPanels() const;
    // "Только ключевые изображения": the list shows series with key images, panels their key images.
    // It also hides series without key images (in "Только ключевые изображения") and series every image
    // of which a rejection note rejects (unless "Показывать отклонённые изображения").
    void applyKeyImageFilter();
    // Panels show their series again without (or with) rejected images, when that changed.
    void refilterPanels();
    bool keyImagesOnly() const;

    ViewerState shared;
    bool portable = false;
    QWidget* panelContainer = nullptr;
    PanelGrid* grid = nullptr;
    ViewerSeriesList* series = nullptr;
    std::unique_ptr<PanelSync> sync;
    SliceAlignActions* alignActions = nullptr;
    WindowSync* windows = nullptr;
    AnatomicalMarking* marks = nullptr;
    ViewerPresetMenu* presetMenu = nullptr;
    std::unique_ptr<WindowFunctions> functions;
    ViewerToolbar* toolbarBuilder = nullptr;
    ViewerToolbar::Built toolbarParts;
    std::shared_ptr<BrowserOperations> browser;
    std::unique_ptr<LaunchBridge> launchBridge;
    ViewerLaunchers* launchers = nullptr;
    ReadingSession* reading = nullptr;
    ReadingActions* readingActions = nullptr;
    SegmentationDisplay* segmentation = nullptr;
    HangingProtocolApply* hanging = nullptr;
    bool firstShowDone = false;

    // The construction's series, loaded after the first paint or on the next event-loop turn.
    bool openPending = false;
    bool openAfterPaint = false;
    QString openSeriesUid;
    // Asked to open on a segmentation: it goes over the images once they are in the panel.
    QString openSegmentationUid;
    // Opened before any image series had arrived (a retrieve's first objects were reports or
    // notes): the first image series to arrive goes into the empty panel.
    bool awaitingImages = false;
    // Full row lists of series handed over (by a PACS retrieve) while the open was pending: the
    // open and the thumbnails use them instead of reading the archive while an import writes it.
    QHash<QString, QList<db::InstanceRow>> handedRows;
    QTimer* openTimer = nullptr;
    QTimer* panelBuilder = nullptr;
};
