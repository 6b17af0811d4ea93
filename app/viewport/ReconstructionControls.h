#pragma once
// The three small boxes at the top centre of a panel that choose its plane, slab and slab
// thickness. They only show the panel's state and report choices; the panel decides.

#include <QObject>

class QComboBox;
class QToolButton;
class QWidget;
class LenientDoubleSpinBox;

class ReconstructionControls : public QObject {
    Q_OBJECT
public:
    // The controls become children of host (the panel's view), shown from the start.
    explicit ReconstructionControls(QWidget* host);

    // Puts the controls in line with the state without emitting their signals.
    void sync(int plane, int slabMode, double thicknessMm);
    void setThicknessEnabled(bool on);
    // Top centre of a view of the given width.
    void place(int viewWidth);
    // The lowest edge of the controls in the view (0 while hidden): overlays keep below it.
    int bottom() const;
    // The x just right of the shown controls (0 when none is shown).
    int right() const;
    void setVisible(bool on);

    QComboBox* planeBox() const { return plane; }
    QComboBox* slabBox() const { return slab; }
    LenientDoubleSpinBox* thicknessBox() const { return thickness; }
    QToolButton* thickerButton() const { return up; }
    QToolButton* thinnerButton() const { return down; }

signals:
    void planeChosen(int plane);
    void slabModeChosen(int index);
    void thicknessChosen(double value);

private:
    QComboBox* plane = nullptr;
    QComboBox* slab = nullptr;
    LenientDoubleSpinBox* thickness = nullptr;
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
};
