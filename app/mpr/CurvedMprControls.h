#pragma once
// The curved reconstruction's parameter controls: the layout choice on the tools bar and the two
// parameter bars (width, rotation, offset; thickness, slab mode, smoothing). They edit the
// window's parameters and say when a rebuild is due; the parameters stay the one source of truth.

#include "mpr/CurvedMprWindow.h"

#include <QObject>

#include <functional>

class QComboBox;
class QLabel;
class QMainWindow;
class QSlider;
class QToolBar;
class QWidget;

class CurvedMprControls : public QObject {
    Q_OBJECT
public:
    CurvedMprControls(CurvedMprWindow::Params& params, QObject* parent);

    void addOrientationBox(QToolBar* tools);
    // The two parameter bars on `window`; `windowButton` makes the window/level button that sits
    // after the width.
    void addParameterBars(QMainWindow* window, const std::function<QWidget*(QToolBar*)>& windowButton);
    // The controls follow the parameters without asking for a rebuild.
    void sync();
    // The two bars share a row when the window is wide enough, else take two.
    void placeRows(QMainWindow* window);

    QSlider* widthSlider() const { return m_width; }
    QSlider* rotationSlider() const { return m_rotation; }
    QSlider* offsetSlider() const { return m_offset; }
    QSlider* smoothingSlider() const { return m_smoothing; }
    QSlider* thicknessSlider() const { return m_thickness; }
    QComboBox* orientationBox() const { return m_orientation; }
    QComboBox* slabBox() const { return m_slab; }

signals:
    void rebuildWanted();

private:
    CurvedMprWindow::Params& m_params;
    QComboBox* m_orientation = nullptr;
    QComboBox* m_slab = nullptr;
    QToolBar* m_parameterBar = nullptr;
    QToolBar* m_slabBar = nullptr;
    QSlider* m_width = nullptr;
    QSlider* m_rotation = nullptr;
    QSlider* m_offset = nullptr;
    QSlider* m_thickness = nullptr;
    QSlider* m_smoothing = nullptr;
    QLabel* m_widthLabel = nullptr;
    QLabel* m_rotationLabel = nullptr;
    QLabel* m_offsetLabel = nullptr;
    QLabel* m_thicknessLabel = nullptr;
    QLabel* m_smoothingLabel = nullptr;
};
