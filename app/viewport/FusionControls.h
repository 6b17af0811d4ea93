#pragma once
// The fused layer's own controls on the panel: the colour ramp and the opacity, in a small bar at
// the bottom middle of the viewport, shown while a fusion lies over the panel. The bar is a child
// of the view, laid over its viewport, so pictures taken of the viewport show the image alone.

#include "render/FusionRenderer.h"

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>

class QComboBox;
class QLabel;
class QSlider;

// The ramps offered, in list order, with their names.
QList<QPair<render::FusionColormap, QString>> fusionColormapChoices();

class FusionControls : public QFrame {
    Q_OBJECT

public:
    FusionControls(QWidget* view, QWidget* viewport);

    // Shows the bar with these values; no signal is sent for them.
    void showFor(render::FusionColormap map, double opacity);

    QComboBox* rampBox() const { return ramps; }
    QSlider* opacitySlider() const { return opacity; }

signals:
    void colormapChosen(render::FusionColormap map);
    void opacityChosen(double opacity);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QComboBox* ramps = nullptr;
    QSlider* opacity = nullptr;
    QLabel* opacityText = nullptr;
    QWidget* viewport = nullptr;
};
