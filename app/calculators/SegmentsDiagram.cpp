/*
 * Draws the lung segment scheme with QPainter and hands it out as a pixmap. A View turns unit
 * coordinates into canvas pixels, the outline functions and paintLobe() build the lungs from it,
 * and paintSegmentsScheme() puts the panels, the bronchial tree and the legends on one QImage.
 * segmentsPictureAtHand() looks for the resource and then for the cached scheme; when neither is
 * there, segmentsPicture() paints on the spot, while paintSegmentsInPool() paints through
 * jobs::future. Both store the pixmap under the same cache key, so a later lookup can find it
 * without painting.
 */
#include "calculators/SegmentsDiagram.h"
#include "services/jobs.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <initializer_list>
#include <utility>

namespace calculators {

namespace {

// One colour per segment number, the same in every view and in the legend (S1+2 and S7+8 of the
// left lung take the colour of their first number).
QColor segmentColour(int number)
{
    // Numbers start at 1: number 1 takes entry 0 and number 10 takes entry 9. A 0 would give index
    // -1, before the array, so callers must keep it out.
    static const QRgb colours[10] = {0xe57373, 0xf48fb1, 0xba68c8, 0x7986cb, 0x4fc3f7,
                                     0x4db6ac, 0xaed581, 0xfff176, 0xffb74d, 0xa1887f};
    return QColor(colours[(number - 1) % 10]);
}

using Points = std::initializer_list<std::pair<double, double>>;

// A view maps unit coordinates (x from front to back or from right to left, y from apex to base)
// into a box on the canvas, mirrored when asked.
struct View {
    QRectF box;
    bool mirrored = false;

    QPointF at(double x, double y) const
    {
        // Mirroring flips x before scaling: in a mirrored box with left edge 560 and width 290, x
        // = 0.2 becomes u = 0.8 and lands at 792. Points outside 0..1 are let through, which the
        // lobe polygons rely on.
        const double u = mirrored ? 1.0 - x : x;
        return QPointF(box.left() + u * box.width(), box.top() + y * box.height());
    }
    QPainterPath polygon(Points points) const
    {
        QPolygonF poly;
        for (const auto& p : points)
            poly << at(p.first, p.second);
        QPainterPath path;
        path.addPolygon(poly);
        path.closeSubpath();
        return path;
    }
};

// A lung seen from its side: apex on top, the diaphragmatic surface below; x = 0 is the front.
QPainterPath lateralOutline(const View& v)
{
    // Runs from the apex down the back, forward along the base and up the front to its start. The
    // control points at y = 0.86 lift the middle of the base to about 0.89.
    QPainterPath path(v.at(0.42, 0.0));
    path.cubicTo(v.at(0.75, 0.0), v.at(1.0, 0.35), v.at(1.0, 0.62));
    path.cubicTo(v.at(1.0, 0.85), v.at(0.95, 1.0), v.at(0.86, 1.0));
    path.cubicTo(v.at(0.6, 0.86), v.at(0.3, 0.86), v.at(0.04, 0.94));
    path.cubicTo(v.at(0.0, 0.7), v.at(0.05, 0.35), v.at(0.2, 0.12));
    path.cubicTo(v.at(0.27, 0.03), v.at(0.33, 0.0), v.at(0.42, 0.0));
    return path;
}

// A lung seen from the front: x = 0 is the lateral edge, x = 1 the mediastinal one.
QPainterPath frontOutline(const View& v)
{
    QPainterPath path(v.at(0.62, 0.0));
    path.cubicTo(v.at(0.3, 0.02), v.at(0.05, 0.45), v.at(0.0, 0.98));
    path.cubicTo(v.at(0.3, 0.9), v.at(0.6, 0.86), v.at(1.0, 0.9));
    path.cubicTo(v.at(0.8, 0.7), v.at(0.75, 0.45), v.at(0.85, 0.3));
    path.cubicTo(v.at(0.8, 0.15), v.at(0.8, 0.02), v.at(0.62, 0.0));
    return path;
}

// The area is an initializer_list, which does not own its points: a Segment is good for the
// paintLobe() call it is written in, and one kept longer would dangle.
struct Segment {
    int colour;
    Points area;
    double labelX, labelY;
    const char* label;
};

// Fills each segment's area inside the lobe and the lung; later segments cover earlier ones, so the
// first one of a lobe may be the whole lobe.
void paintLobe(QPainter& p, const View& v, const QPainterPath& lung, Points lobe, std::initializer_list<Segment> segs)
{
    // Clipping instead of path intersections: the boolean operations on curved outlines cost
    // far more than the fills.
    p.save();
    // The lobe is intersected with the lung outline, so the lobe and segment polygons may
    // overshoot to -0.2 and 1.2; just their inner edges, the fissures and segment borders, have to
    // be exact.
    p.setClipPath(lung);
    p.setClipPath(v.polygon(lobe), Qt::IntersectClip);
    for (const Segment& s : segs) {
        p.setPen(QPen(QColor(255, 255, 255), 1.5));
        p.setBrush(segmentColour(s.colour));
        p.drawPath(v.polygon(s.area));
    }
    // Drawn while the clip still holds, so half of the 6 pixel pen is cut off along the lobe's
    // edge; the neighbouring lobe adds the other half of a shared fissure.
    p.setPen(QPen(QColor(40, 40, 40), 6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v.polygon(lobe));
    p.drawPath(lung);
    // Lifts the clip before the labels, which it could cut at a fissure. The labels also need
    // their own pass, or later areas would cover them.
    p.restore();
    QFont font = p.font();
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    for (const Segment& s : segs) {
        const QPointF c = v.at(s.labelX, s.labelY);
        p.drawText(QRectF(c.x() - 40, c.y() - 12, 80, 24), Qt::AlignCenter, QString::fromUtf8(s.label));
    }
}

// Sizes are in pixels like the rest of the layout, so the text does not depend on the DPI. The
// painter's font and pen stay changed afterwards.
void caption(QPainter& p, const QRectF& box, const QString& text, int pixelSize, bool bold)
{
    QFont font = p.font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    p.setFont(font);
    p.setPen(QColor(25, 35, 50));
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void rightLateral(QPainter& p, const QRectF& box)
{
    // Mirrored, so the front of the right lung is at the viewer's right; the direction words in
    // paintSegmentsScheme() depend on this flag.
    const View v{box, true};
    const QPainterPath lung = lateralOutline(v);
    // S2 fills the upper lobe, then S3 covers its front and S1 its top. The points (0.62, 0.5) and
    // (-0.2, 0.47) are repeated in the middle lobe; moving them in one place would open a gap or
    // an overlap.
    paintLobe(p, v, lung, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.16}, {0.86, 0.25}, {0.62, 0.5}, {-0.2, 0.47}},
              {{2, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.6}, {-0.2, 0.6}}, 0.72, 0.25, "S2"},
               {3, {{-0.2, -0.2}, {0.22, -0.2}, {0.3, 0.2}, {0.54, 0.22}, {0.5, 0.6}, {-0.2, 0.6}}, 0.25, 0.33, "S3"},
               {1, {{0.22, -0.2}, {0.78, -0.2}, {0.72, 0.2}, {0.3, 0.2}}, 0.47, 0.1, "S1"}});
    paintLobe(p, v, lung, {{-0.2, 0.47}, {0.62, 0.5}, {0.15, 1.0}, {0.1, 1.2}, {-0.2, 1.2}},
              {{4, {{-0.2, 0.4}, {1.0, 0.4}, {1.0, 1.2}, {-0.2, 1.2}}, 0.3, 0.6, "S4"},
               {5, {{-0.2, 0.4}, {0.14, 0.4}, {0.16, 1.2}, {-0.2, 1.2}}, 0.08, 0.7, "S5"}});
    // The closing edge from (0.15, 1.0) to (0.86, 0.25) passes x = 0.62 at about y = 0.50, where
    // the upper and middle lobes meet.
    paintLobe(p, v, lung, {{0.86, 0.25}, {1.2, 0.14}, {1.2, 1.2}, {0.1, 1.2}, {0.15, 1.0}},
              {{6, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.6}, {-0.2, 0.6}}, 0.85, 0.42, "S6"},
               {8, {{-0.2, 0.6}, {0.6, 0.6}, {0.45, 1.2}, {-0.2, 1.2}}, 0.42, 0.78, "S8"},
               {9, {{0.6, 0.6}, {0.84, 0.6}, {0.76, 1.2}, {0.45, 1.2}}, 0.66, 0.8, "S9"},
               {10, {{0.84, 0.6}, {1.2, 0.6}, {1.2, 1.2}, {0.76, 1.2}}, 0.9, 0.75, "S10"}});
}

void leftLateral(QPainter& p, const QRectF& box)
{
    const View v{box, false};
    const QPainterPath lung = lateralOutline(v);
    paintLobe(p, v, lung, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.14}, {0.86, 0.23}, {0.15, 1.0}, {0.1, 1.2}, {-0.2, 1.2}},
              {{1, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 1.2}, {-0.2, 1.2}}, 0.58, 0.2, "S1+2"},
               {3, {{-0.2, -0.2}, {0.32, -0.2}, {0.42, 0.24}, {0.5, 0.45}, {-0.2, 0.45}}, 0.2, 0.33, "S3"},
               {4, {{-0.2, 0.45}, {0.5, 0.45}, {0.55, 0.66}, {-0.2, 0.66}}, 0.22, 0.55, "S4"},
               {5, {{-0.2, 0.66}, {0.55, 0.66}, {0.55, 1.2}, {-0.2, 1.2}}, 0.14, 0.77, "S5"}});
    paintLobe(p, v, lung, {{0.86, 0.23}, {1.2, 0.12}, {1.2, 1.2}, {0.1, 1.2}, {0.15, 1.0}},
              {{6, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.6}, {-0.2, 0.6}}, 0.85, 0.42, "S6"},
               {8, {{-0.2, 0.6}, {0.6, 0.6}, {0.45, 1.2}, {-0.2, 1.2}}, 0.44, 0.78, "S7+8"},
               {9, {{0.6, 0.6}, {0.84, 0.6}, {0.76, 1.2}, {0.45, 1.2}}, 0.67, 0.8, "S9"},
               {10, {{0.84, 0.6}, {1.2, 0.6}, {1.2, 1.2}, {0.76, 1.2}}, 0.9, 0.75, "S10"}});
}

// Both lungs from the front: the right lung on the viewer's left, as on a chest film. The posterior
// segments (S2, S6, S10) lie behind and are not drawn here.
void frontView(QPainter& p, const QRectF& box)
{
    // Two boxes of 46% leave a gap of 8%: of 450 pixels each lung gets 207 and the gap 36.
    // Mirroring the left one turns both mediastinal sides to the middle.
    const double half = box.width() * 0.46;
    const View right{QRectF(box.left(), box.top(), half, box.height()), false};
    const View left{QRectF(box.right() - half, box.top(), half, box.height()), true};

    const QPainterPath rLung = frontOutline(right);
    paintLobe(p, right, rLung, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.42}, {-0.2, 0.42}},
              {{3, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 1.2}, {-0.2, 1.2}}, 0.45, 0.32, "S3"},
               {1, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.17}, {-0.2, 0.17}}, 0.6, 0.1, "S1"}});
    paintLobe(p, right, rLung, {{-0.2, 0.42}, {1.2, 0.42}, {1.2, 0.72}, {-0.2, 0.9}},
              {{4, {{-0.2, 0.3}, {1.2, 0.3}, {1.2, 1.2}, {-0.2, 1.2}}, 0.3, 0.6, "S4"},
               {5, {{0.5, 0.3}, {1.2, 0.3}, {1.2, 1.2}, {0.5, 1.2}}, 0.68, 0.58, "S5"}});
    paintLobe(p, right, rLung, {{-0.2, 0.9}, {1.2, 0.72}, {1.2, 1.2}, {-0.2, 1.2}},
              {{8, {{-0.2, 0.6}, {1.2, 0.6}, {1.2, 1.2}, {-0.2, 1.2}}, 0.55, 0.84, "S8"},
               {9, {{-0.2, 0.6}, {0.2, 0.6}, {0.2, 1.2}, {-0.2, 1.2}}, 0.12, 0.9, "S9"},
               {7, {{0.85, 0.6}, {1.2, 0.6}, {1.2, 1.2}, {0.85, 1.2}}, 0.9, 0.83, "S7"}});

    const QPainterPath lLung = frontOutline(left);
    // The order makes the bands: S3 fills the lobe, S1+2 covers it down to 0.17, S4 and S5 from
    // 0.45 on, so S3 stays visible between 0.17 and 0.45.
    paintLobe(p, left, lLung, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.78}, {-0.2, 0.92}},
              {{3, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 1.2}, {-0.2, 1.2}}, 0.45, 0.3, "S3"},
               {1, {{-0.2, -0.2}, {1.2, -0.2}, {1.2, 0.17}, {-0.2, 0.17}}, 0.58, 0.1, "S1+2"},
               {4, {{-0.2, 0.45}, {1.2, 0.45}, {1.2, 0.63}, {-0.2, 0.63}}, 0.45, 0.54, "S4"},
               {5, {{-0.2, 0.63}, {1.2, 0.63}, {1.2, 1.2}, {-0.2, 1.2}}, 0.45, 0.72, "S5"}});
    paintLobe(p, left, lLung, {{-0.2, 0.92}, {1.2, 0.78}, {1.2, 1.2}, {-0.2, 1.2}},
              {{8, {{-0.2, 0.6}, {1.2, 0.6}, {1.2, 1.2}, {-0.2, 1.2}}, 0.55, 0.87, "S7+8"},
               {9, {{-0.2, 0.6}, {0.2, 0.6}, {0.2, 1.2}, {-0.2, 1.2}}, 0.12, 0.93, "S9"}});

    caption(p, QRectF(box.left(), box.bottom() - 4, half, 26), QStringLiteral("Правое"), 16, true);
    caption(p, QRectF(box.right() - half, box.bottom() - 4, half, 26), QStringLiteral("Левое"), 16, true);
}

// Trachea, main and lobar bronchi, and the segmental bronchi B1–B10 of each side.
void bronchialTree(QPainter& p, const QRectF& box)
{
    auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    const QColor wall(70, 90, 110);
    p.setPen(QPen(wall, 14, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(0.5, 0.0), at(0.5, 0.28));
    p.setPen(QPen(wall, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(0.5, 0.28), at(0.36, 0.42));
    p.drawLine(at(0.5, 0.28), at(0.66, 0.44));
    QFont font = p.font();
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    struct Branch {
        double fromX, fromY, toX, toY;
        const char* name;
        int colour;
    };
    const Branch branches[] = {
        // Right: upper lobe bronchus and its three, intermediate bronchus, middle and lower lobes.
        {0.36, 0.42, 0.2, 0.36, nullptr, 0},   {0.2, 0.36, 0.16, 0.14, "B1", 1}, {0.2, 0.36, 0.06, 0.26, "B2", 2},
        {0.2, 0.36, 0.09, 0.46, "B3", 3},      {0.36, 0.42, 0.33, 0.62, nullptr, 0},
        {0.33, 0.62, 0.18, 0.7, "B4", 4},      {0.33, 0.62, 0.25, 0.8, "B5", 5},
        {0.33, 0.62, 0.42, 0.68, "B6", 6},     {0.33, 0.62, 0.34, 0.8, nullptr, 0},
        {0.34, 0.8, 0.43, 0.95, "B7", 7},      {0.34, 0.8, 0.29, 0.97, "B8", 8},
        {0.34, 0.8, 0.2, 0.93, "B9", 9},       {0.34, 0.8, 0.38, 0.99, "B10", 10},
        // Left: upper lobe with the apicoposterior, anterior and lingular bronchi; lower lobe.
        {0.66, 0.44, 0.76, 0.4, nullptr, 0},   {0.76, 0.4, 0.84, 0.14, "B1+2", 1},
        {0.76, 0.4, 0.93, 0.3, "B3", 3},       {0.76, 0.4, 0.86, 0.52, nullptr, 0},
        {0.86, 0.52, 0.95, 0.5, "B4", 4},      {0.86, 0.52, 0.92, 0.66, "B5", 5},
        {0.66, 0.44, 0.68, 0.74, nullptr, 0},  {0.68, 0.6, 0.58, 0.66, "B6", 6},
        {0.68, 0.74, 0.6, 0.95, "B7+8", 8},    {0.68, 0.74, 0.78, 0.93, "B9", 9},
        {0.68, 0.74, 0.68, 0.99, "B10", 10},
    };
    for (const Branch& b : branches) {
        // A row without a name is a connecting trunk with colour 0, which must not reach
        // segmentColour(); the test on the name sees to that. The pen is set on every pass because
        // the label below changes it.
        p.setPen(QPen(b.name ? segmentColour(b.colour).darker(130) : wall, b.name ? 5 : 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(b.fromX, b.fromY), at(b.toX, b.toY));
        if (b.name) {
            const QPointF end = at(b.toX, b.toY);
            p.setPen(QColor(20, 20, 20));
            p.drawText(QRectF(end.x() - 24, end.y() - 22, 48, 18), Qt::AlignCenter, QString::fromUtf8(b.name));
        }
    }
    font.setPixelSize(14);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(25, 35, 50));
    p.drawText(QRectF(at(0.52, 0.02), QSizeF(120, 20)), Qt::AlignLeft, QStringLiteral("трахея"));
    p.drawText(QRectF(at(0.03, 0.52), QSizeF(150, 20)), Qt::AlignLeft, QStringLiteral("промежуточный"));
}

void legend(QPainter& p, const QRectF& box, const QString& title,
            std::initializer_list<std::pair<int, const char*>> rows)
{
    caption(p, QRectF(box.left(), box.top(), box.width(), 26), title, 18, true);
    QFont font = p.font();
    font.setPixelSize(15);
    font.setBold(false);
    p.setFont(font);
    // Rows are 25 pixels apart with no check against the box: ten of them end at 34 + 250 = 284 of
    // 300, and an eleventh would overrun it.
    double y = box.top() + 34;
    for (const auto& r : rows) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(segmentColour(r.first));
        p.drawRect(QRectF(box.left() + 4, y + 2, 18, 18));
        p.setPen(QColor(20, 20, 20));
        p.drawText(QRectF(box.left() + 30, y, box.width() - 30, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(r.second));
        y += 25;
    }
}

} // namespace

QImage paintSegmentsScheme()
{
    // A QImage and not a QPixmap, since this also runs outside the GUI thread. The coordinates
    // below are fixed pixels for 1520 × 746 and do not follow the size constants.
    QImage pm(segmentsSchemeWidth, segmentsSchemeHeight, QImage::Format_ARGB32_Premultiplied);
    pm.fill(QColor(0xf6, 0xf8, 0xfb));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    caption(p, QRectF(0, 6, 1520, 34), QStringLiteral("Бронхолёгочные сегменты (S1–S10)"), 26, true);
    p.setPen(QPen(QColor(200, 208, 218), 2));
    p.drawLine(QPointF(505, 50), QPointF(505, 730));
    p.drawLine(QPointF(905, 50), QPointF(905, 730));

    caption(p, QRectF(20, 46, 470, 26), QStringLiteral("Вид спереди"), 19, true);
    frontView(p, QRectF(30, 84, 450, 600));

    caption(p, QRectF(515, 46, 380, 26), QStringLiteral("Правое лёгкое — латерально"), 18, true);
    rightLateral(p, QRectF(560, 78, 290, 290));
    caption(p, QRectF(515, 392, 380, 26), QStringLiteral("Левое лёгкое — латерально"), 18, true);
    leftLateral(p, QRectF(560, 424, 290, 290));
    QFont small = p.font();
    small.setPixelSize(13);
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(90, 100, 115));
    // These words follow the mirrored flags of the two lateral views: the back is on the left for
    // the right lung and on the right for the left lung.
    p.drawText(QRectF(515, 352, 60, 18), Qt::AlignLeft, QStringLiteral("сзади"));
    p.drawText(QRectF(835, 352, 60, 18), Qt::AlignRight, QStringLiteral("спереди"));
    p.drawText(QRectF(515, 698, 70, 18), Qt::AlignLeft, QStringLiteral("спереди"));
    p.drawText(QRectF(835, 698, 60, 18), Qt::AlignRight, QStringLiteral("сзади"));

    caption(p, QRectF(915, 46, 590, 26), QStringLiteral("Сегментарные бронхи"), 19, true);
    bronchialTree(p, QRectF(950, 96, 520, 300));

    legend(p, QRectF(920, 428, 300, 300), QStringLiteral("Правое лёгкое"),
           {{1, "S1 — верхушечный"}, {2, "S2 — задний"}, {3, "S3 — передний"}, {4, "S4 — латеральный"},
            {5, "S5 — медиальный"}, {6, "S6 — верхушечный (нижн.)"}, {7, "S7 — медиальный базальный"},
            {8, "S8 — передний базальный"}, {9, "S9 — латеральный базальный"}, {10, "S10 — задний базальный"}});
    legend(p, QRectF(1220, 428, 290, 300), QStringLiteral("Левое лёгкое"),
           {{1, "S1+2 — верхушечно-задний"}, {3, "S3 — передний"}, {4, "S4 — верхний язычковый"},
            {5, "S5 — нижний язычковый"}, {6, "S6 — верхушечный (нижн.)"}, {8, "S7+8 — переднемедиальный"},
            {9, "S9 — латеральный базальный"}, {10, "S10 — задний базальный"}});
    return pm;
}

namespace {

// Has to stay above cacheKey, which is built from it during static initialisation in the order of
// definition.
const QString resourcePath = QStringLiteral(":/calc_diagrams/bronchopulmonary_segments.jpg");
// Qt's pixmap cache, not a static of ours: pixmaps must not outlive the application object.
const QString cacheKey = QStringLiteral("qw-calc-diagram:") + resourcePath;

} // namespace

QPixmap segmentsPictureAtHand(bool* pending)
{
    *pending = false;
    // A resource that exists but fails to load leaves the pixmap null and `pending` false, so the
    // scheme is not painted in its place. The cache is asked just when there is no resource.
    QPixmap pm;
    if (QFile::exists(resourcePath))
        pm.load(resourcePath);
    else if (!QPixmapCache::find(cacheKey, &pm))
        *pending = true;
    return pm;
}

QPixmap segmentsPicture()
{
    bool pending = false;
    QPixmap pm = segmentsPictureAtHand(&pending);
    if (pending) {
        pm = QPixmap::fromImage(paintSegmentsScheme());
        // The cache may drop the entry at its size limit, as the 32-bit image alone takes 1520 ×
        // 746 × 4 bytes, about 4.5 MB. The next lookup then reports pending and the scheme is
        // painted again.
        QPixmapCache::insert(cacheKey, pm);
    }
    return pm;
}

// Does not look in the cache itself, so ask segmentsPictureAtHand() first to spare a needless
// paint.
void paintSegmentsInPool(QObject* context, std::function<void(const QPixmap&)> ready)
{
    // The watcher belongs to the context: when the page goes first, the painted image is dropped.
    auto* watcher = new QFutureWatcher<QImage>(context);
    // With `context` as the receiver the lambda runs in that object's thread, which has to be the
    // GUI thread because a QPixmap is made there.
    QObject::connect(watcher, &QFutureWatcher<QImage>::finished, context, [watcher, ready = std::move(ready)] {
        const QPixmap pm = QPixmap::fromImage(watcher->result());
        // Stored before ready() runs, so a callback that asks for the picture again can find it.
        QPixmapCache::insert(cacheKey, pm);
        // Deferred, because the watcher is still emitting the signal that runs this lambda.
        watcher->deleteLater();
        ready(pm);
    });
    // Set after the connection, so that a job that ends at once cannot finish unheard.
    watcher->setFuture(jobs::future(&paintSegmentsScheme));
}

} // namespace calculators
