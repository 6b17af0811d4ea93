#pragma once
// A small overlay cube lettered R/L, A/P, S/I, turned as the patient lies in the owner's view.

#include <QVector3D>
#include <QWidget>

namespace render {
struct MprVolume;
}

class OrientationCubeWidget : public QWidget {
    Q_OBJECT
public:
    explicit OrientationCubeWidget(QWidget* parent = nullptr, bool opaqueNative = false);

    // right, up and view (towards the viewer) in the volume's voxel-axis frame.
    void setViewAxes(const render::MprVolume& volume, const QVector3D& right, const QVector3D& up,
                     const QVector3D& view);
    void placeInCorner(bool bottom, int margin);

    // Patient +x (left), +y (posterior), +z (superior) in camera coordinates: x right, y up, z out.
    QVector3D projectedAxis(int k) const { return m_axes[k < 0 ? 0 : (k > 2 ? 2 : k)]; }
    bool isOpaqueNative() const { return m_opaqueNative; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector3D m_axes[3] = {QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1)};
    bool m_opaqueNative = false;
};
