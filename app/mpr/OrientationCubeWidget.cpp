/*
 * Paints a lettered cube showing how the patient lies relative to the owner's view. The axes
 * arrive through setViewAxes, which stores the three patient directions in camera coordinates in
 * m_axes and schedules a repaint; paintEvent builds the six faces from those vectors alone.
 * Placement is separate: the owner calls placeInCorner, and must call it again when its own size
 * changes.
 */
#include "mpr/OrientationCubeWidget.h"

#include "render/MprVolume.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Nearly unit vectors are kept as they are, so that exact axes give exact pictures.
QVector3D normalisedAxis(const QVector3D& v)
{
    const double length = std::sqrt(double(v.x()) * v.x() + double(v.y()) * v.y() + double(v.z()) * v.z());
    if (std::abs(length - 1.0) <= 1e-5)
        return v;
    // A degenerate axis becomes the zero vector instead of being divided by almost nothing; its
    // two faces then have depth 0 and are not drawn.
    if (length <= 1e-5)
        return QVector3D();
    return v / float(length);
}

// One side of the cube: c is both its centre and its outward normal, u and v are half-edges, so
// the corners are c ± u ± v.
struct Face {
    QVector3D c;
    QVector3D u;
    QVector3D v;
    const char* letter;
    QColor base;
};

} // namespace

OrientationCubeWidget::OrientationCubeWidget(QWidget* parent, bool opaqueNative)
    : QWidget(parent), m_opaqueNative(opaqueNative)
{
    setFixedSize(84, 84);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(QStringLiteral("Ориентация: R/L — право/лево, A/P — перед/зад, S/I — голова/ноги"));
    if (opaqueNative) {
        setAttribute(Qt::WA_NativeWindow);
        setAutoFillBackground(true);
        QPalette pal = palette();
        // All three colour groups are set, so the background stays black when the window loses
        // focus or is disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::Window, QColor(0, 0, 0));
        setPalette(pal);
    } else {
        setAttribute(Qt::WA_TranslucentBackground);
    }
}

// The columns dx, dy, dz take voxel axes to patient axes. For perpendicular unit axes the inverse
// is the transpose, so reading component k of each gives patient axis k in the voxel frame.
// Without patient geometry the voxel axes stand in for the patient's.
void OrientationCubeWidget::setViewAxes(const render::MprVolume& volume, const QVector3D& right, const QVector3D& up,
                                        const QVector3D& view)
{
    QVector3D dx(1, 0, 0), dy(0, 1, 0), dz(0, 0, 1);
    if (volume.hasPatientGeometry) {
        dx = normalisedAxis(volume.rowStep);
        dy = normalisedAxis(volume.colStep);
        dz = normalisedAxis(volume.sliceStep);
    }
    for (int k = 0; k < 3; ++k) {
        const QVector3D inVoxelFrame(dx[k], dy[k], dz[k]);
        // With identity geometry, right (1,0,0), up (0,0,1) and view (0,-1,0), patient +y becomes
        // (0,0,-1), so the A face looks at the viewer.
        m_axes[k] = normalisedAxis(QVector3D(QVector3D::dotProduct(inVoxelFrame, right),
                                             QVector3D::dotProduct(inVoxelFrame, up),
                                             QVector3D::dotProduct(inVoxelFrame, view)));
    }
    update();
}

void OrientationCubeWidget::placeInCorner(bool bottom, int margin)
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    const int x = owner->width() - margin - width();
    const int y = bottom ? owner->height() - margin - height() : margin;
    move(x, y);
    raise();
}

void OrientationCubeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    // The half-edge is 0.24 of the width, 20.16 px of 84; a corner reaches at most √3 times that,
    // about 35 px, and stays inside the 42 px half-width however the cube turns.
    const double m = w * 0.24;
    const QVector3D& X = m_axes[0];
    const QVector3D& Y = m_axes[1];
    const QVector3D& Z = m_axes[2];
    const QColor red(200, 70, 70), green(70, 160, 90), blue(70, 110, 210);
    std::array<Face, 6> faces = {{{X, Y, Z, "L", red},
                                  {-X, Y, Z, "R", red},
                                  {Y, X, Z, "P", green},
                                  {-Y, X, Z, "A", green},
                                  {Z, X, Y, "S", blue},
                                  {-Z, X, Y, "I", blue}}};
    // Sorted from far to near, so nearer faces are painted over farther ones.
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.c.z() < b.c.z(); });

    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(15);
    painter.setFont(font);

    // Screen y grows downwards, hence the minus for y.
    auto toScreen = [&](const QVector3D& p) { return QPointF(w / 2 + p.x() * m, h / 2 - p.y() * m); };
    for (const Face& face : faces) {
        const double depth = face.c.z();
        // Faces turned away or seen almost edge-on are skipped.
        if (depth <= 0.02)
            continue;
        QPolygonF quad;
        quad << toScreen(face.c + face.u + face.v) << toScreen(face.c + face.u - face.v)
             << toScreen(face.c - face.u - face.v) << toScreen(face.c - face.u + face.v);
        // Shading by tilt: a face seen head-on keeps its full colour, one at depth 0.5 gets 0.725
        // of it.
        const double f = 0.45 + 0.55 * std::clamp(depth, 0.0, 1.0);
        QColor fill;
        fill.setRgbF(float(face.base.redF() * f), float(face.base.greenF() * f), float(face.base.blueF() * f), 0.92f);
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addPolygon(quad);
        path.closeSubpath();
        painter.setPen(QPen(QColor(230, 230, 230, 200), 1));
        painter.setBrush(fill);
        painter.drawPath(path);
        // A strongly foreshortened face is too narrow for a readable letter.
        if (depth > 0.3) {
            painter.setPen(Qt::white);
            const QRectF box(w / 2 + face.c.x() * m - 12, h / 2 - face.c.y() * m - 10, 24, 20);
            painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(face.letter));
        }
    }
}
