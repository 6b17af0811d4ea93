#pragma once
// A volume straightened along a centreline: the unrolled picture, the reconstruction parameters,
// window/level presets, and in the vessel-analysis presentation the cross-sections and the
// vessel profile. Full rebuilds run off the GUI thread, one at a time, the newest parameters
// winning; a quick draft, also made off the GUI thread, is shown meanwhile.

#include "analysis/CurvedMprRenderer.h"
#include "mpr/CurvedMprDisplay.h"
#include "render/FusionVolume.h"
#include "viewer/LaunchRegistry.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <utility>

class CrossSectionPanel;
class CurveEditorWidget;
class CurvedMprControls;
class MprViewportWidget;
class QAction;
class QSplitter;

class CurvedMprWindow : public QMainWindow {
    Q_OBJECT
public:
    enum PresentationMode { CurvedMpr = 0, VesselAnalysis = 1, Panoramic = 2 };

    // The reconstruction's parameters, as the controls show them.
    struct Params {
        int rotationDeg = 0;
        double offsetMm = 0.0;
        double widthMm = 100.0;
        double thicknessMm = 0.0;
        double smoothing = 0.0;
        int orientationChoice = 0; // 0 automatic, 1 horizontal, 2 vertical
        int slabMode = 1;
        double windowCenter = 40.0;
        double windowWidth = 400.0;
    };

    CurvedMprWindow(std::shared_ptr<render::FusionVolume> volume, const QList<std::array<double, 3>>& points,
                    double windowCenter, double windowWidth, QWidget* parent, PresentationMode mode,
                    std::optional<std::pair<double, double>> tracedWindow = std::nullopt,
                    const launch::Factories& factories = {});
    ~CurvedMprWindow() override;

    void rebuild(bool draft);
    void applyResult(const analysis::CurvedMprResult& result, bool fitView);
    void applyWindowPreset(double centre, double width);
    void applyWindowOnly();
    void openCustomWindowLevelDialog();
    void connectEditorSignals(CurveEditorWidget* source, CurveEditorWidget* a, CurveEditorWidget* b);
    void saveState();
    void loadState();
    // The file dialogs' halves, for callers that already have a path. False when a warning was shown.
    bool saveStateTo(const QString& path);
    bool loadStateFrom(const QString& path);
    void onResultPositionClicked(double x, double y);
    void updateCrossSectionReferenceLine(double positionMm);
    void rebuildCrossSectionPanelAtLastPosition();
    void toggleMaximizedPane(QWidget* pane);

    // Unwindowed statistics of the ellipse inscribed in `rect` (pixel centres at whole coordinates).
    static QString roiStatisticsText(const QList<float>& values, int width, int height, const QRectF& rect);

    const Params& params() const { return m_params; }
    const QList<std::array<double, 3>>& points() const { return m_points; }
    // The picture as shown: square pixels of the full step, drafts at the full size.
    const curvedmprdisplay::Grid& displayGrid() const { return m_grid; }
    CurveEditorWidget* editor(int mode) const { return m_editors[mode]; }
    QWidget* maximizedPane() const { return m_maximized; }
    QAction* undoAction() const { return m_undoAction; }
    QAction* redoAction() const { return m_redoAction; }
    QAction* saveAction() const { return m_saveAction; }
    QAction* loadAction() const { return m_loadAction; }
    const analysis::CurvedMprResult& lastResult() const { return m_last; }
    double referencePositionMm() const { return m_referenceMm; }
    // A draft or full rebuild is running or waiting off the GUI thread, or the editors are still loading.
    bool isRebuilding() const;
    MprViewportWidget* resultViewport() const { return m_result; }
    CrossSectionPanel* crossSectionPanel() const { return m_panel; }
    QAction* vesselProfileAction() const { return m_profileAction; }
    QAction* aortaMapAction() const { return m_aortaAction; }
    // The reconstruction's parameter controls (sliders and boxes).
    CurvedMprControls& controls() const { return *m_controls; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A result with its picture as shown (display grid, windowed image), made off the GUI thread.
    struct Shown {
        analysis::CurvedMprResult result;
        curvedmprdisplay::Grid grid;
        QImage image;
        double windowCenter = 0.0;
        double windowWidth = 1.0;
        quint64 request = 0;
    };
    static Shown prepareShown(const analysis::CurvedMprResult& result, double fullStepMm, double windowCenter,
                              double windowWidth);
    static QImage windowed(const curvedmprdisplay::Grid& grid, double windowCenter, double windowWidth);
    void buildLayout();
    void loadNextEditor();
    void showPrepared(const Shown& shown);
    void applyPrepared(const Shown& shown, bool fitView);
    void startDraft();
    void buildToolBars(const std::optional<std::pair<double, double>>& traced);
    void startFullRebuild();
    void openVesselProfile();
    void openAortaMap();

    std::shared_ptr<render::FusionVolume> m_volume;
    QList<std::array<double, 3>> m_points;
    PresentationMode m_mode;
    Params m_params;
    double m_initialCenter;
    double m_initialWidth;
    MprViewportWidget* m_result = nullptr;
    CrossSectionPanel* m_panel = nullptr;
    QAction* m_profileAction = nullptr;
    QAction* m_aortaAction = nullptr;
    CurvedMprControls* m_controls = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_loadAction = nullptr;
    CurveEditorWidget* m_editors[3] = {nullptr, nullptr, nullptr};
    QSplitter* m_top = nullptr;
    QSplitter* m_bottom = nullptr;
    QSplitter* m_vertical = nullptr;
    QWidget* m_maximized = nullptr;
    bool m_shownOnce = false;
    int m_editorsPending = 0; // editors still waiting for their volume and points
    curvedmprdisplay::Grid m_grid;
    curvedmprdisplay::Grid m_lastGrid; // m_last on the display grid, shown again when a rebuild fails
    analysis::CurvedMprResult m_last;
    double m_referenceMm = 0.0;
    bool m_running = false;
    bool m_pending = false;
    bool m_draftRunning = false;
    bool m_draftPending = false;
    quint64 m_request = 0; // bumped by every rebuild, so a stale full picture never hides a newer draft
    quint64 m_shownRequest = 0; // the rebuild whose picture is on screen; older drafts are dropped
    QPointer<QWidget> m_aortaDialog;
    // The aorta map's dialog, from the launch factories.
    std::function<QWidget*(launch::AortaMapSampleProvider, const QString&, QWidget*)> m_aortaFactory;
};
