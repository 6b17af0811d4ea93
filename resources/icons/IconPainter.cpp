#include "IconPainter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QTextStream>
#include <QtMath>
#include <cstdio>

namespace iconpaint {

void stroke(QPainter& p, const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

void line(QPainter& p, double x1, double y1, double x2, double y2)
{
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void arrowHead(QPainter& p, QPointF tip, double degrees, double size)
{
    // Two barbs at +-35 degrees behind the tip, pointing along `degrees` (0 = right, 90 = down).
    const double back = qDegreesToRadians(degrees + 180.0);
    for (double spread : {-35.0, 35.0}) {
        const double a = back + qDegreesToRadians(spread);
        p.drawLine(tip, tip + QPointF(size * std::cos(a), size * std::sin(a)));
    }
}

void arrow(QPainter& p, QPointF from, QPointF to, double headSize)
{
    p.drawLine(from, to);
    const QPointF d = to - from;
    arrowHead(p, to, qRadiansToDegrees(std::atan2(d.y(), d.x())), headSize);
}

void roundRect(QPainter& p, const QRectF& r, double radius, const QBrush& fill)
{
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
}

void gear(QPainter& p, QPointF centre, double inner, double outer)
{
    QPainterPath path;
    auto at = [&](double radius, double degrees) {
        const double r = qDegreesToRadians(degrees);
        return centre + QPointF(radius * std::cos(r), radius * std::sin(r));
    };
    for (int k = 0; k < 8; ++k) {
        const double a = k * 45.0;
        const QPointF pts[4] = {at(inner, a - 14), at(outer, a - 8), at(outer, a + 8), at(inner, a + 14)};
        for (int i = 0; i < 4; ++i) {
            if (k == 0 && i == 0)
                path.moveTo(pts[i]);
            else
                path.lineTo(pts[i]);
        }
    }
    path.closeSubpath();
    p.drawPath(path);
    p.drawEllipse(centre, inner * 0.38, inner * 0.38);
}

void slices(QPainter& p, double x, double y, int count, double step)
{
    // Slanted sheets, back to front, the front one filled.
    for (int i = count - 1; i >= 0; --i) {
        const double dx = x + i * step, dy = y - i * step;
        QPolygonF sheet({{dx, dy + 4}, {dx + 8, dy}, {dx + 8, dy + 9}, {dx, dy + 13}});
        p.setBrush(i == 0 ? QBrush(kFill) : QBrush(Qt::NoBrush));
        p.drawPolygon(sheet);
    }
    p.setBrush(Qt::NoBrush);
}

} // namespace iconpaint

// Usage: qw_icon_painter <output folder>. Writes one PNG per icon, app.ico and icons.qrc.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qw_icon_painter <output folder>\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir + QStringLiteral("/icons"))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<iconpaint::Icon> icons;
    iconpaint::addFirstHalf(icons);
    iconpaint::addSecondHalf(icons);

    const int edge = 96;
    QString qrc;
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/\">\n";
    for (const iconpaint::Icon& icon : icons) {
        QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(edge / 24.0, edge / 24.0);
        icon.draw(p);
        p.end();
        const QString file = QStringLiteral("icons/%1.png").arg(icon.name);
        if (!image.save(outDir + QLatin1Char('/') + file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        out << "    <file>" << file << "</file>\n";
    }

    // The application icon: the archive drum on a rounded tile, drawn afresh at every size the
    // desktop's icon theme has (hicolor/<n>x<n>/apps, installed with the program).
    const auto paintAppIcon = [&icons](int size) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 60, 100));
        p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
        for (const iconpaint::Icon& icon : icons) {
            if (icon.name == QLatin1String("database"))
                icon.draw(p);
        }
        p.end();
        return image;
    };
    const QImage appIcon = paintAppIcon(64);
    QImageWriter ico(outDir + QStringLiteral("/app.ico"), "ico");
    if (!ico.write(appIcon) && !appIcon.save(outDir + QStringLiteral("/app.ico"), "PNG")) {
        std::fprintf(stderr, "cannot write app.ico\n");
        return 1;
    }
    if (!appIcon.save(outDir + QStringLiteral("/quarnelwick.png"), "PNG")) {
        std::fprintf(stderr, "cannot write quarnelwick.png\n");
        return 1;
    }
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = outDir + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder) || !paintAppIcon(size).save(folder + QStringLiteral("/quarnelwick.png"), "PNG")) {
            std::fprintf(stderr, "cannot write the %dx%d icon\n", size, size);
            return 1;
        }
    }
    out << "    <file>app.ico</file>\n";
    out << "  </qresource>\n</RCC>\n";
    out.flush();

    QFile qrcFile(outDir + QStringLiteral("/icons.qrc"));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write icons.qrc\n");
        return 1;
    }
    return 0;
}
