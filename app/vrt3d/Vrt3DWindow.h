#pragma once
// The volume-rendering workspace: builds a volume from a series in the background (or takes one a
// window computed) and shows it on the OpenGL page with the CPU page as fallback, with presets,
// the curve editor, a density clip, crops, orientation presets and camera synchronisation between
// the open 3D windows of one study.

#include "db/InstanceRow.h"
#include "render/MprVolume.h"
#include "render/TransferFunctionPreset.h"
#include "render/VolumeCameraState.h"
#include "vrt3d/Vrt3DPresetStore.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class GlVolumeRenderWidget;
class QAction;
class QMenu;
class QStackedWidget;
class VolumeRenderWidget;

class Vrt3DWindow : public QMainWindow
{
    Q_OBJECT
public:
    Vrt3DWindow(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent, double windowCenter,
                double windowWidth, const QString& syncKey);
    Vrt3DWindow(render::MprVolume volume, const QString& title, QWidget* parent, double windowCenter,
                double windowWidth, const QString& initialPresetName, const QString& syncKey);
    ~Vrt3DWindow() override;

    // Read-outs for the launcher's tests and the benchmark.
    VolumeRenderWidget* cpuView() const { return m_cpuView; }
    GlVolumeRenderWidget* gpuView() const { return m_gpuView; }
    QStackedWidget* stack() const { return m_stack; }
    QWidget* placeholderPage() const { return m_placeholderPage; }
    QMenu* presetsMenu() const { return m_presetsMenu; }
    QAction* cpuModeAction() const { return m_cpuModeAction; }
    QAction* cropDrawAction() const { return m_cropDrawAction; }
    QAction* syncAction() const { return m_syncAction; }
    const render::TransferFunctionPreset& preset() const { return m_preset; }
    const render::DensityClipRange& densityClip() const { return m_densityClip; }
    std::shared_ptr<const render::MprVolume> volume() const { return m_volume; }
    double windowCenter() const { return m_windowCenter; }
    double windowWidth() const { return m_windowWidth; }

    void applyPreset(const render::TransferFunctionPreset& preset);
    void applyDensityClip(const render::DensityClipRange& range);
    // A fixed entry of the density clip menu (0 … 3).
    void applyDensityClipEntry(int entry);
    QWidget* openCustomDensityClipDialog();
    QWidget* openTransferFunctionEditor();
    void saveCustomPreset(const render::TransferFunctionPreset& preset);

    static QList<Vrt3DWindow*> openWindows();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupCommonUi(const QString& title);
    void setupToolbar();
    void onVolumeBuilt(const QString& errorMessage);
    void applyDefaultPreset();
    void applyDefaultView();
    void pushEffectivePreset();
    void addPresetMenuActions(QMenu* menu, const QList<render::TransferFunctionPreset>& presets);
    void broadcastCameraState();
    void applyRemoteCameraState(const render::VolumeCameraState& state);
    void switchToCpu(const QString& message);
    void switchToGpu();

    std::shared_ptr<const render::MprVolume> m_volume; // read-only, shared with the views
    VolumeRenderWidget* m_cpuView = nullptr;
    GlVolumeRenderWidget* m_gpuView = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_placeholderPage = nullptr;
    QAction* m_cpuModeAction = nullptr;
    QAction* m_cropDrawAction = nullptr;
    QAction* m_cropUndoAction = nullptr;
    QAction* m_cropClearAction = nullptr;
    QMenu* m_presetsMenu = nullptr;
    double m_windowCenter = 0.0;
    double m_windowWidth = 0.0;
    double m_initialWindowCenter = 0.0;
    double m_initialWindowWidth = 0.0;
    bool m_shownOnce = false;
    QString m_initialPresetName;
    render::TransferFunctionPreset m_preset;
    render::DensityClipRange m_densityClip;
    QString m_syncKey;
    QAction* m_syncAction = nullptr;
    bool m_applyingRemoteCamera = false;
    bool m_gpuFailed = false; // the OpenGL view does not retry: its page stays out of reach
};
