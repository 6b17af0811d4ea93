#include "calculators/CalculatorDiagrams.h"

#include "calculators/RenalPolarDiagram.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>

namespace calculators {

namespace {

void label(QPainter& p, const QPointF& centre, const QString& text, int pixelSize = 22)
{
    QFont font = p.font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    const QRectF box(centre.x() - 40, centre.y() - 16, 80, 32);
    p.setPen(QColor(20, 20, 20));
    p.drawText(box, Qt::AlignCenter, text);
}

// Two axial sections of the brain, ganglionic and supraganglionic, with the ten middle cerebral
// artery regions marked on the left hemisphere (image right, as a radiologist reads it).
QPixmap paintAspects()
{
    const int w = 840, h = 460;
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bone(90, 90, 90), grey(226, 226, 226), deep(250, 214, 160), cortex(186, 214, 240);
    auto section = [&](double cx, const QString& caption) {
        const QRectF skull(cx - 190, 40, 380, 380);
        p.setPen(QPen(bone, 6));
        p.setBrush(grey);
        p.drawEllipse(skull);
        p.setPen(QPen(bone, 2, Qt::DashLine));
        p.drawLine(QPointF(cx, 46), QPointF(cx, 414));
        QFont font = p.font();
        font.setPixelSize(20);
        font.setBold(false);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRectF(cx - 190, 2, 380, 34), Qt::AlignCenter, caption);
    };
    // Cortical sectors: pie slices of the hemisphere's rim between two angles (degrees, Qt's sense).
    auto sector = [&](double cx, double startDeg, double spanDeg, const QColor& fill) {
        QPainterPath path;
        const QRectF outer(cx - 182, 48, 364, 364);
        const QRectF inner(cx - 110, 120, 220, 220);
        path.arcMoveTo(outer, startDeg);
        path.arcTo(outer, startDeg, spanDeg);
        path.arcTo(inner, startDeg + spanDeg, -spanDeg);
        path.closeSubpath();
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(fill);
        p.drawPath(path);
    };
    auto polar = [](double cx, double r, double deg) {
        const double a = deg * M_PI / 180.0;
        return QPointF(cx + r * std::cos(a), 230 - r * std::sin(a));
    };

    // Ganglionic level.
    const double g = 210;
    section(g, QStringLiteral("Уровень базальных ядер"));
    sector(g, 50, 30, cortex);  // M1 anterior
    sector(g, 5, 45, cortex.darker(108)); // M2 lateral
    sector(g, -60, 65, cortex); // M3 posterior
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(deep);
    p.drawEllipse(QRectF(g + 14, 150, 40, 56));  // caudate head
    p.drawEllipse(QRectF(g + 48, 196, 56, 70));  // lentiform
    p.setBrush(deep.darker(110));
    QPainterPath capsule;
    capsule.moveTo(g + 30, 210);
    capsule.lineTo(g + 48, 214);
    capsule.lineTo(g + 62, 280);
    capsule.lineTo(g + 42, 282);
    capsule.closeSubpath();
    p.drawPath(capsule);                          // internal capsule
    p.setBrush(cortex.darker(120));
    p.drawRoundedRect(QRectF(g + 114, 186, 20, 96), 8, 8); // insula
    label(p, QPointF(g + 34, 176), QStringLiteral("C"));
    label(p, QPointF(g + 78, 232), QStringLiteral("L"));
    label(p, QPointF(g + 44, 300), QStringLiteral("IC"), 18);
    label(p, QPointF(g + 124, 234), QStringLiteral("I"), 18);
    label(p, polar(g, 146, 65), QStringLiteral("M1"));
    label(p, polar(g, 146, 27), QStringLiteral("M2"));
    label(p, polar(g, 146, -30), QStringLiteral("M3"));

    // Supraganglionic level.
    const double s = 630;
    section(s, QStringLiteral("Надганглионарный уровень"));
    sector(s, 50, 40, cortex);
    sector(s, 5, 45, cortex.darker(108));
    sector(s, -60, 65, cortex);
    p.setPen(QPen(bone, 2));
    p.setBrush(QColor(245, 245, 245));
    p.drawEllipse(QRectF(s + 10, 190, 40, 80)); // lateral ventricle body
    label(p, polar(s, 146, 68), QStringLiteral("M4"));
    label(p, polar(s, 146, 27), QStringLiteral("M5"));
    label(p, polar(s, 146, -30), QStringLiteral("M6"));
    return pm;
}

// A carotid bifurcation with a plaque in the internal carotid: a is the residual lumen at the
// plaque, b the whole artery there, c the normal lumen beyond it.
QPixmap paintCarotid()
{
    const int w = 400, h = 560;
    QPixmap pm(w, h);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor wall(200, 70, 60), lumen(240, 160, 150), plaque(240, 205, 90);
    // Common carotid from below, internal carotid upwards left, external upwards right.
    QPainterPath artery;
    artery.moveTo(150, 550);
    artery.lineTo(150, 330);
    artery.cubicTo(150, 300, 110, 270, 110, 230);
    artery.lineTo(110, 20);
    artery.lineTo(190, 20);
    artery.lineTo(190, 260);
    artery.cubicTo(200, 290, 230, 270, 260, 200);
    artery.lineTo(300, 40);
    artery.lineTo(340, 52);
    artery.lineTo(290, 260);
    artery.cubicTo(270, 320, 250, 330, 250, 360);
    artery.lineTo(250, 550);
    artery.closeSubpath();
    p.setPen(QPen(wall, 6));
    p.setBrush(lumen);
    p.drawPath(artery);
    // The plaque narrows the internal carotid from its lateral wall.
    QPainterPath pl;
    pl.moveTo(190, 300);
    pl.cubicTo(170, 260, 150, 240, 150, 200);
    pl.cubicTo(150, 170, 175, 150, 190, 140);
    pl.closeSubpath();
    p.setPen(QPen(plaque.darker(130), 2));
    p.setBrush(plaque);
    p.drawPath(pl);

    QPen measure(QColor(20, 60, 160), 3);
    auto dimension = [&](double x1, double x2, double y, const QString& name, double labelX) {
        p.setPen(measure);
        p.drawLine(QPointF(x1, y), QPointF(x2, y));
        p.drawLine(QPointF(x1, y - 8), QPointF(x1, y + 8));
        p.drawLine(QPointF(x2, y - 8), QPointF(x2, y + 8));
        QFont font = p.font();
        font.setPixelSize(30);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(20, 60, 160));
        p.drawText(QRectF(labelX - 20, y - 20, 40, 40), Qt::AlignCenter, name);
    };
    dimension(113, 149, 200, QStringLiteral("a"), 60);
    dimension(113, 188, 232, QStringLiteral("b"), 60);
    dimension(113, 187, 70, QStringLiteral("c"), 60);
    QFont font = p.font();
    font.setPixelSize(18);
    font.setBold(false);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(95, 470, 50, 30), Qt::AlignLeft, QStringLiteral("ОСА"));
    p.drawText(QRectF(200, 100, 90, 30), Qt::AlignLeft, QStringLiteral("ВСА"));
    p.drawText(QRectF(300, 80, 90, 30), Qt::AlignLeft, QStringLiteral("НСА"));
    return pm;
}

} // namespace

QPixmap diagramPicture(const QString& path)
{
    // Qt's pixmap cache, not a static of ours: pixmaps must not outlive the application object.
    const QString key = QStringLiteral("qw-calc-diagram:") + path;
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    if (QFile::exists(path))
        pm.load(path);
    else if (path.endsWith(QLatin1String("/aspects.png")))
        pm = paintAspects();
    else if (path.endsWith(QLatin1String("/carotid_stenosis.png")))
        pm = paintCarotid();
    else if (path.endsWith(QLatin1String("/renal_polar_lines.jpg")))
        pm = paintRenalPolarLines();
    if (!pm.isNull())
        QPixmapCache::insert(key, pm);
    return pm;
}

} // namespace calculators
