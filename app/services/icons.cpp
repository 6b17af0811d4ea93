/*
 * Supplies the program's icons, some painted here with QPainter and the rest read from PNG files
 * compiled into the resources. The icon accessors at the end go through cachedIcon, which builds a
 * picture on the first request for its key and returns the stored one afterwards. Resource icons
 * reach it by way of loadResourceIcon, which gives their keys a prefix of their own. The painters
 * start from the transparent 22 by 22 canvas of blankCanvas and use its pixel coordinates. The
 * store is shared by all callers and lives until the application object is destroyed, so icons may
 * be requested only while that object exists.
 */
#include "icons.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

// The painted resource tree is compiled into this library; referring to its initialiser keeps
// the linker from dropping it out of the static library.
int qInitResources_qw_icons();

namespace icons {

namespace {

// The initialiser is only referred to here, not called. Reading its address through a volatile
// pointer keeps the compiler from optimising the reference away.
const bool resourcesLinked = [] {
    static int (*volatile keep)() = &qInitResources_qw_icons;
    return keep != nullptr;
}();

QPen roundPen(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A pointer and not a static object, so that the icons can be freed while the application is
// shutting down and not after it. Null before the first request and again after the shutdown
// routine.
QHash<QString, QIcon>* iconStore = nullptr;

// A name with no matching resource gives a transparent icon, not a null one, so a button still has
// a picture of normal size.
QIcon paintedResourceIcon(const QString& name)
{
    Q_UNUSED(resourcesLinked);
    const QPixmap source(QStringLiteral(":/icons/%1.png").arg(name));
    if (source.isNull())
        return QIcon(blankCanvas());
    // Square and centred whatever the file's proportions; Qt scales it to the toolbar size.
    const QPixmap scaled = source.scaled(88, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap canvas(88, 88);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // The shorter side is centred: a picture scaled to 88 by 44 is drawn at x = 0, y = 22.
    p.drawPixmap((88 - scaled.width()) / 2, (88 - scaled.height()) / 2, scaled);
    p.end();
    return QIcon(canvas);
}

} // namespace

// The key alone decides what is returned. When it is already stored, build is not run, so two
// different pictures need two different keys. The store has no lock; call this from the GUI
// thread, where pixmaps belong.
QIcon cachedIcon(const QString& key, const std::function<QIcon()>& build)
{
    // Each viewer window asks for some sixty icons; painting and scaling them anew made every
    // window's construction about 10 ms longer and its first paint rescale them all again.
    if (!iconStore) {
        iconStore = new QHash<QString, QIcon>;
        // Pixmaps go before the application does.
        qAddPostRoutine([] {
            delete iconStore;
            // With the pointer null again, a later application object gets a new store and
            // registers the routine anew.
            iconStore = nullptr;
        });
    }
    const auto found = iconStore->constFind(key);
    if (found != iconStore->constEnd())
        return *found;
    const QIcon icon = build();
    // A blank icon is stored like any other, so a missing resource is looked up only once.
    iconStore->insert(key, icon);
    return icon;
}

QIcon loadResourceIcon(const QString& name)
{
    // The prefix keeps file names apart from the keys of painted icons. Capturing name by
    // reference works because cachedIcon calls the lambda before it returns and does not keep it.
    return cachedIcon(QLatin1String("resource:") + name, [&name] { return paintedResourceIcon(name); });
}

QPixmap blankCanvas()
{
    QPixmap canvas(22, 22);
    // A new pixmap has undefined contents, so it has to be filled before anything is painted on
    // it.
    canvas.fill(Qt::transparent);
    return canvas;
}

// Paints from back to front: axes, dashed drop lines, curve, then the dots that cover the curve.
// Colour and drop line opacity are parameters so that the normal and the disabled picture share
// one shape.
QPixmap dceCurvePixmap(const QColor& colour, double dropLineAlpha)
{
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(roundPen(colour, 1.5));
    p.drawPolyline(QPolygonF({{3, 4}, {3, 18.5}, {19.5, 18.5}}));

    QColor dropColour = colour;
    dropColour.setAlphaF(float(dropLineAlpha));
    QPen drop(dropColour, 1.0);
    drop.setStyle(Qt::CustomDashLine);
    // Dash lengths are in pen widths; with a pen 1.0 wide they are 2 pixels on and 2 off.
    drop.setDashPattern({2, 2});
    p.setPen(drop);
    // The lines start at or just under the dots drawn below: the first dot reaches down to 10.9 +
    // 1.3 = 12.2 and its line begins at 12.5. If a dot moves, its line has to move too.
    for (const QPointF& top : {QPointF(7.2, 12.5), QPointF(11, 8), QPointF(15, 10.2)})
        p.drawLine(top, QPointF(top.x(), 18.5));

    QPainterPath curve(QPointF(4.3, 17.3));
    // Each segment starts where the one before it ended. The first two meet at the peak (11, 6.4),
    // which is also the centre of the largest dot.
    curve.cubicTo(6.5, 9, 8.5, 6.5, 11, 6.4);
    curve.cubicTo(13.3, 6.3, 15, 8.6, 17, 10.5);
    curve.cubicTo(18.2, 11.3, 19, 11.6, 20, 11.8);
    p.setPen(roundPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);

    // Without a pen the dots keep exactly the radii given; an outline would widen them.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(7.2, 10.9), 1.3, 1.3);
    p.drawEllipse(QPointF(11, 6.4), 1.6, 1.6);
    p.drawEllipse(QPointF(15, 8.6), 1.3, 1.3);
    p.end();
    return canvas;
}

namespace {

// A box with a handle, a seam and a clasp. It is built as a graphics scene because the glow is a
// QGraphicsEffect, which attaches to scene items and not to a painter.
QIcon paintAdditionalFunctions()
{
    const QColor colour(90, 200, 255);
    QGraphicsScene scene(0, 0, 22, 22);

    QPainterPath outline(QPointF(8.5, 11));
    outline.lineTo(8.5, 8);
    outline.quadTo(8.5, 6.7, 9.8, 6.7);
    outline.lineTo(12.2, 6.7);
    outline.quadTo(13.5, 6.7, 13.5, 8);
    outline.lineTo(13.5, 11);
    outline.addRoundedRect(QRectF(2, 11, 18, 8), 2, 2);
    // Starts a separate subpath, so the seam is not joined to the box outline by a stray line.
    outline.moveTo(2, 14.3);
    outline.lineTo(20, 14.3);
    auto* outlineItem = scene.addPath(outline, roundPen(colour, 1.5), Qt::NoBrush);

    QPainterPath clasp;
    clasp.addRoundedRect(QRectF(9.8, 13.1, 2.4, 2.4), 0.5, 0.5);
    auto* claspItem = scene.addPath(clasp, Qt::NoPen, QBrush(colour));

    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(outlineItem), static_cast<QGraphicsItem*>(claspItem)}) {
        // An effect belongs to the one item it is set on, so each item needs its own. With a zero
        // offset the shadow spreads evenly and reads as a glow.
        auto* glow = new QGraphicsDropShadowEffect;
        glow->setColor(colour);
        glow->setBlurRadius(5);
        glow->setOffset(0, 0);
        item->setGraphicsEffect(glow);
    }

    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    // Empty rectangles mean the whole scene onto the whole canvas. The scene was given a fixed 22
    // by 22 rectangle, so the scale is 1:1 and the glow around the items does not shrink the
    // drawing.
    scene.render(&p, QRectF(), QRectF(), Qt::KeepAspectRatio);
    p.end();
    return QIcon(canvas);
}

// A five-pointed star: the image is kept as a key image.
QIcon paintKeyImage()
{
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    // Ten corners 36° apart, outer and inner by turns. The first is at -90°, which points up
    // because y grows downwards: (11, 11.8 - 9.5) = (11, 2.3). The lowest tips come to about y =
    // 19.5, so the centre at 11.8 leaves the star balanced on the canvas.
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 9.5 : 4.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(11 + r * std::cos(a), 11.8 + r * std::sin(a));
    }
    p.setPen(roundPen(QColor(255, 200, 60), 1.3));
    p.setBrush(QColor(255, 200, 60, 110));
    p.drawPolygon(star);
    p.end();
    return QIcon(canvas);
}

// A sheet with a window/level half-moon: the display kept with the images.
QIcon paintDisplayStates()
{
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour(90, 200, 255);
    p.setPen(roundPen(colour, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 2.5, 15, 17), 2, 2);
    p.setBrush(colour);
    QPainterPath half;
    half.moveTo(11, 6.5);
    // Starts at the top of the circle (90°) and sweeps 180° counter-clockwise, which fills the
    // left half. The path was moved to (11, 6.5), that same top point, so no extra line appears.
    half.arcTo(QRectF(6.5, 6.5, 9, 9), 90, 180);
    half.closeSubpath();
    p.drawPath(half);
    // The brush is cleared so that the full circle leaves the right half empty.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6.5, 6.5, 9, 9));
    p.end();
    return QIcon(canvas);
}

QIcon paintDceCurve()
{
    QIcon icon;
    icon.addPixmap(dceCurvePixmap(QColor(60, 170, 255), 0.5), QIcon::Normal, QIcon::Off);
    // An own grey picture for the disabled state; without it Qt would derive one from the normal
    // pixmap.
    icon.addPixmap(dceCurvePixmap(QColor(150, 150, 150), 0.35), QIcon::Disabled, QIcon::Off);
    return icon;
}

QIcon paintRemotePacs()
{
    const QColor colour(51, 170, 255);
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(colour, 2.1));
    p.drawRoundedRect(QRectF(0.5, 3.5, 16, 11.5), 1.8, 1.8);
    QPainterPath stand(QPointF(8.5, 15));
    stand.lineTo(8.5, 18);
    // Lifts the pen between the post and the foot of the stand.
    stand.moveTo(4.5, 19.5);
    stand.lineTo(12.5, 19.5);
    p.drawPath(stand);

    QPen arcPen(colour, 1.8);
    arcPen.setCapStyle(Qt::RoundCap);
    p.setPen(arcPen);
    // drawArc takes sixteenths of a degree, hence the factor 16: both arcs run from 30° through
    // 100° to 130°, counter-clockwise from three o'clock.
    p.drawArc(QRectF(13.5, -1.5, 7.5, 7.5), 30 * 16, 100 * 16);
    p.drawArc(QRectF(16, 1, 7.5, 7.5), 30 * 16, 100 * 16);

    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(18.3, 5.3, 2.4, 2.4));
    p.end();
    return QIcon(canvas);
}

QIcon paintRotateAxes3D()
{
    const QColor colour(235, 120, 120);
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(colour, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 14, 14));
    // Two arcs of 140° starting half a turn apart, 20° to 160° and 200° to 340°, which leaves a
    // gap of 40° on either side.
    for (double start : {20.0, 200.0}) {
        QPainterPath arc;
        // Without this move arcTo would first draw a line from the path's origin to the start of
        // the arc.
        arc.arcMoveTo(QRectF(2, 2, 18, 18), start);
        arc.arcTo(QRectF(2, 2, 18, 18), start, 140);
        p.drawPath(arc);
    }
    p.end();
    return QIcon(canvas);
}

QIcon paintSettings()
{
    QPixmap canvas = blankCanvas();
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF centre(11, 11);
    // Converts polar to canvas coordinates; angles grow clockwise because y grows downwards.
    auto at = [&](double radius, double degrees) {
        const double r = qDegreesToRadians(degrees);
        return centre + QPointF(radius * std::cos(r), radius * std::sin(r));
    };
    QPainterPath gear;
    for (int k = 0; k < 8; ++k) {
        const double a = k * 45.0;
        // One tooth: base, two tip corners, base. For k = 1 the angles are 31.5°, 37.35°, 52.65°
        // and 58.5°. A tooth spans 27° of its 45°, and the line to the next tooth bridges the
        // remaining 18°.
        const QPointF points[4] = {at(7, a - 13.5), at(9.6, a - 7.65), at(9.6, a + 7.65), at(7, a + 13.5)};
        for (int i = 0; i < 4; ++i) {
            // Only the very first point opens the path; all others extend it, so the gear is a
            // single outline.
            if (k == 0 && i == 0)
                gear.moveTo(points[i]);
            else
                gear.lineTo(points[i]);
        }
    }
    gear.closeSubpath();
    p.drawPath(gear);
    p.drawEllipse(centre, 2.8, 2.8);
    p.end();
    return QIcon(canvas);
}

} // namespace

// The painted icons: each pairs a key with its painter, which runs on the first request only.
QIcon additionalFunctions() { return cachedIcon(QStringLiteral("additionalFunctions"), paintAdditionalFunctions); }
QIcon keyImage() { return cachedIcon(QStringLiteral("keyImage"), paintKeyImage); }
QIcon displayStates() { return cachedIcon(QStringLiteral("displayStates"), paintDisplayStates); }
QIcon dceCurve() { return cachedIcon(QStringLiteral("dceCurve"), paintDceCurve); }
QIcon remotePacs() { return cachedIcon(QStringLiteral("remotePacs"), paintRemotePacs); }
QIcon rotateAxes3D() { return cachedIcon(QStringLiteral("rotateAxes3D"), paintRotateAxes3D); }
QIcon settings() { return cachedIcon(QStringLiteral("settings"), paintSettings); }

// Resource icons, one line each. Two pairs share a picture: the annotation switch and the text
// tool, the invert action and the light-theme switch.
QIcon angle() { return loadResourceIcon(QStringLiteral("angle")); }
QIcon annotationsToggle() { return loadResourceIcon(QStringLiteral("text")); }
QIcon arrowPointer() { return loadResourceIcon(QStringLiteral("arrow")); }
QIcon calculatorIcon() { return loadResourceIcon(QStringLiteral("calculator")); }
QIcon cinePlayer() { return loadResourceIcon(QStringLiteral("cine")); }
QIcon clearAll() { return loadResourceIcon(QStringLiteral("eraser")); }
QIcon compareStudiesIcon() { return loadResourceIcon(QStringLiteral("compare_studies")); }
QIcon cursor3D() { return loadResourceIcon(QStringLiteral("crosslines")); }
QIcon curvedMpr() { return loadResourceIcon(QStringLiteral("curved_mpr")); }
QIcon dicomTagsIcon() { return loadResourceIcon(QStringLiteral("dicom_tags")); }
QIcon disc() { return loadResourceIcon(QStringLiteral("burndisk")); }
QIcon distance() { return loadResourceIcon(QStringLiteral("measure")); }
QIcon ellipseAreaIcon() { return loadResourceIcon(QStringLiteral("ellipsearea")); }
QIcon exportImage() { return loadResourceIcon(QStringLiteral("export")); }
QIcon freehandDraw() { return loadResourceIcon(QStringLiteral("draw")); }
QIcon freehandRoi() { return loadResourceIcon(QStringLiteral("freehand_roi")); }
QIcon fusion() { return loadResourceIcon(QStringLiteral("fusion")); }
QIcon importFolder() { return loadResourceIcon(QStringLiteral("open_folder")); }
QIcon importZip() { return loadResourceIcon(QStringLiteral("import")); }
QIcon invertColors() { return loadResourceIcon(QStringLiteral("invert")); }
// Has the same cache key as invertColors, so a new picture under that name changes both.
QIcon lightTheme() { return loadResourceIcon(QStringLiteral("invert")); }
QIcon layoutGrid() { return loadResourceIcon(QStringLiteral("layout")); }
QIcon mprLetters() { return loadResourceIcon(QStringLiteral("mpr")); }
QIcon pacsServer() { return loadResourceIcon(QStringLiteral("dicom")); }
QIcon pan() { return loadResourceIcon(QStringLiteral("pan")); }
QIcon polygonShape() { return loadResourceIcon(QStringLiteral("polygon")); }
QIcon printIcon() { return loadResourceIcon(QStringLiteral("print")); }
QIcon roiEllipse() { return loadResourceIcon(QStringLiteral("roi")); }
QIcon rotateTransform() { return loadResourceIcon(QStringLiteral("rotate")); }
QIcon saveExport() { return loadResourceIcon(QStringLiteral("save")); }
QIcon scrollSeriesDrag() { return loadResourceIcon(QStringLiteral("scroll_series_drag")); }
QIcon selectAllToggle() { return loadResourceIcon(QStringLiteral("select_all_toggle")); }
QIcon smoothPolygonShape() { return loadResourceIcon(QStringLiteral("smoothcontour")); }
QIcon studyList() { return loadResourceIcon(QStringLiteral("database")); }
QIcon syncSlices() { return loadResourceIcon(QStringLiteral("syncscroll")); }
QIcon textLabel() { return loadResourceIcon(QStringLiteral("text")); }
QIcon wheelSeriesIcon() { return loadResourceIcon(QStringLiteral("wheel_series")); }
QIcon windowLevel() { return loadResourceIcon(QStringLiteral("windowlevel")); }
QIcon zoomTool() { return loadResourceIcon(QStringLiteral("zoom")); }

} // namespace icons
