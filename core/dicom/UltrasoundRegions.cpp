#include "dicom/UltrasoundRegions.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cmath>

namespace dicom::ultrasound {

namespace {

double real(DcmItem& item, const DcmTagKey& tag)
{
    Float64 value = 0;
    return item.findAndGetFloat64(tag, value).good() && std::isfinite(value) ? value : 0.0;
}

Units unitsOf(long code)
{
    return code >= 0 && code <= long(Units::Degree) ? Units(code) : Units::None;
}

bool holds(const Region& r, const QPointF& p)
{
    // Pixel i spans [i, i + 1) in image coordinates.
    return p.x() >= r.minX && p.x() <= r.maxX + 1 && p.y() >= r.minY && p.y() <= r.maxY + 1;
}

QString number(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// The extent along one axis as the label gives it, with the quantity's sign.
QString extent(const QString& name, double value, Units units)
{
    switch (units) {
    case Units::Centimetre:
        return QStringLiteral("%1 %2 мм").arg(name, number(value * 10.0, 1));
    case Units::Second:
        return QStringLiteral("%1 %2 с").arg(name, number(value, 3));
    default:
        return QStringLiteral("%1 %2 %3").arg(name, number(value, 2), unitName(units));
    }
}

} // namespace

QString unitName(Units units)
{
    switch (units) {
    case Units::Percent: return QStringLiteral("%");
    case Units::Decibel: return QStringLiteral("дБ");
    case Units::Centimetre: return QStringLiteral("см");
    case Units::Second: return QStringLiteral("с");
    case Units::Hertz: return QStringLiteral("Гц");
    case Units::DecibelPerSecond: return QStringLiteral("дБ/с");
    case Units::CentimetrePerSecond: return QStringLiteral("см/с");
    case Units::SquareCentimetre: return QStringLiteral("см²");
    case Units::SquareCentimetrePerSecond: return QStringLiteral("см²/с");
    case Units::CubicCentimetre: return QStringLiteral("см³");
    case Units::CubicCentimetrePerSecond: return QStringLiteral("см³/с");
    case Units::Degree: return QStringLiteral("°");
    case Units::None: break;
    }
    return {};
}

bool readRegions(const QString& path, QList<Region>* regions, QString* error)
{
    regions->clear();
    DcmFileFormat file;
    if (!loadFile(file, path, true, error) || !file.getDataset())
        return false;
    DcmDataset& data = *file.getDataset();
    for (unsigned long i = 0;; ++i) {
        DcmItem* item = nullptr;
        if (data.findAndGetSequenceItem(DCM_SequenceOfUltrasoundRegions, item, long(i)).bad() || !item)
            break;
        Region r;
        r.spatialFormat = int(itemInteger(*item, DCM_RegionSpatialFormat, 0));
        r.dataType = int(itemInteger(*item, DCM_RegionDataType, 0));
        r.minX = int(itemInteger(*item, DCM_RegionLocationMinX0, 0));
        r.minY = int(itemInteger(*item, DCM_RegionLocationMinY0, 0));
        r.maxX = int(itemInteger(*item, DCM_RegionLocationMaxX1, -1));
        r.maxY = int(itemInteger(*item, DCM_RegionLocationMaxY1, -1));
        r.unitsX = unitsOf(itemInteger(*item, DCM_PhysicalUnitsXDirection, 0));
        r.unitsY = unitsOf(itemInteger(*item, DCM_PhysicalUnitsYDirection, 0));
        r.deltaX = std::abs(real(*item, DCM_PhysicalDeltaX));
        r.deltaY = std::abs(real(*item, DCM_PhysicalDeltaY));
        if (r.maxX >= r.minX && r.maxY >= r.minY)
            regions->append(r);
    }
    return true;
}

LineMeasure measureLine(const QList<Region>& regions, const QPointF& a, const QPointF& b)
{
    LineMeasure out;
    const Region* region = nullptr;
    bool eitherInside = false;
    // The innermost region holding both ends: a Doppler strip may lie inside a larger one.
    for (const Region& r : regions) {
        eitherInside = eitherInside || holds(r, a) || holds(r, b);
        if (!holds(r, a) || !holds(r, b))
            continue;
        if (!region || double(r.maxX - r.minX) * (r.maxY - r.minY) < double(region->maxX - region->minX) * (region->maxY - region->minY))
            region = &r;
    }
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const QString pixels = QString::number(std::hypot(dx, dy), 'f', 1);
    if (!region || region->unitsX == Units::None || region->unitsY == Units::None || !(region->deltaX > 0)
        || !(region->deltaY > 0)) {
        out.text = QStringLiteral("%1 пикс (%2)")
                       .arg(pixels, eitherInside ? QStringLiteral("концы в разных областях или область без калибровки")
                                                 : QStringLiteral("вне калиброванной области"));
        return out;
    }
    out.calibrated = true;
    out.unitsX = region->unitsX;
    out.unitsY = region->unitsY;
    out.alongX = std::abs(dx) * region->deltaX;
    out.alongY = std::abs(dy) * region->deltaY;
    if (region->unitsX == Units::Centimetre && region->unitsY == Units::Centimetre) {
        out.lengthMm = std::hypot(out.alongX, out.alongY) * 10.0;
        out.mmPerPixelX = region->deltaX * 10.0;
        out.mmPerPixelY = region->deltaY * 10.0;
        out.text = QStringLiteral("%1 мм").arg(number(*out.lengthMm, 1));
        return out;
    }
    const QString x = extent(region->unitsX == Units::Second ? QStringLiteral("Δt") : QStringLiteral("Δx"), out.alongX,
                             region->unitsX);
    const QString y = extent(region->unitsY == Units::CentimetrePerSecond ? QStringLiteral("Δv") : QStringLiteral("Δy"),
                             out.alongY, region->unitsY);
    out.text = QStringLiteral("%1 · %2").arg(x, y);
    return out;
}

} // namespace dicom::ultrasound
