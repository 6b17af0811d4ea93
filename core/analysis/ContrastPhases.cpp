#include "analysis/ContrastPhases.h"

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"

#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

struct KeywordList {
    int phase;
    std::initializer_list<const char*> words;
};

// Tried in this order: the first list with a hit wins, so "early portal" reads arterial.
const KeywordList kKeywordLists[] = {
    {Native, {"native", "nativ", "натив", "без контр", "pre", "plain", "non contrast", "noncontrast", "бесконтр"}},
    {Arterial, {"arter", "артер", "angio", "ангио", "early", "ранн", "cta"}},
    {Portal, {"portal", "порт", "venous", "венозн", "60 s", "60s"}},
    {Delayed, {"delay", "отсроч", "отср", "late", "поздн", "excret", "экскрет", "10 min", "15 min", "5 min"}},
};

QString fixed0(double v)
{
    return QString::number(v, 'f', 0);
}

// What a reader takes from the printed text: grades follow the number shown, so "60%" is never
// printed beside a verdict that 59.7 % would get.
double printed0(double v)
{
    return fixed0(v).toDouble();
}

QString signedFixed0(double v)
{
    return (v >= 0.0 ? QStringLiteral("+") : QString()) + fixed0(v);
}

} // namespace

int guessContrastPhase(const QString& description)
{
    const QString text = description.toLower();
    for (const KeywordList& list : kKeywordLists) {
        for (const char* word : list.words) {
            if (text.contains(QString::fromUtf8(word)))
                return list.phase;
        }
    }
    return Other;
}

QString contrastPhaseName(int phase)
{
    switch (phase) {
    case Native:
        return QStringLiteral("Нативная");
    case Arterial:
        return QStringLiteral("Артериальная");
    case Portal:
        return QStringLiteral("Портальная");
    case Delayed:
        return QStringLiteral("Отсроченная");
    default:
        return QStringLiteral("Другая");
    }
}

void assignFallbackPhases(QList<int>& guesses)
{
    int cursor = 0;
    for (int& guess : guesses) {
        if (guess != Other)
            continue;
        while (cursor <= Delayed && guesses.contains(cursor))
            ++cursor;
        if (cursor > Delayed)
            return;
        guess = cursor++;
    }
}

QList<QPoint> roiPixels(int mode, const QList<QPointF>& points, int width, int height)
{
    QList<QPoint> pixels;
    if (points.size() < 2 || width <= 0 || height <= 0)
        return pixels;
    if (mode == OutlineEllipseArea) {
        const QRectF r = QRectF(points[0], points[1]).normalized();
        const double cx = r.center().x(), cy = r.center().y();
        const double rx = r.width() / 2.0, ry = r.height() / 2.0;
        if (rx <= 0.0 || ry <= 0.0)
            return pixels;
        const int x0 = std::max(0, int(std::floor(cx - rx))), x1 = std::min(int(std::ceil(cx + rx)), width - 1);
        const int y0 = std::max(0, int(std::floor(cy - ry))), y1 = std::min(int(std::ceil(cy + ry)), height - 1);
        for (int y = y0; y <= y1; ++y) {
            const double dy = (y - cy) / ry;
            for (int x = x0; x <= x1; ++x) {
                const double dx = (x - cx) / rx;
                if (dy * dy + dx * dx <= 1.0)
                    pixels.append(QPoint(x, y));
            }
        }
        return pixels;
    }
    if (mode != OutlinePolygon && mode != OutlineSmoothContour)
        return pixels;
    const QPolygonF polygon(points.toVector());
    const QRect box = polygon.boundingRect().toAlignedRect().intersected(QRect(0, 0, width, height));
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (polygon.containsPoint(QPointF(x, y), Qt::OddEvenFill))
                pixels.append(QPoint(x, y));
        }
    }
    return pixels;
}

std::vector<double> carriedValues(const render::FusionVolume& volume, const db::InstanceRow& base,
                                  const QList<QPoint>& pixels)
{
    std::vector<double> values;
    if (!base.hasSpatialInfo || !volume.isValid())
        return values;
    const double sx = base.pixelSpacingX > 0.0 ? base.pixelSpacingX : 1.0;
    const double sy = base.pixelSpacingY > 0.0 ? base.pixelSpacingY : 1.0;
    values.reserve(size_t(pixels.size()));
    for (const QPoint& p : pixels) {
        const double u = p.x() * sx, v = p.y() * sy;
        const float value = volume.samplePhysical(base.imagePositionX + u * base.orientationRowX + v * base.orientationColX,
                                                  base.imagePositionY + u * base.orientationRowY + v * base.orientationColY,
                                                  base.imagePositionZ + u * base.orientationRowZ + v * base.orientationColZ);
        if (!std::isnan(value))
            values.push_back(double(value));
    }
    return values;
}

PhaseHuRow phaseHuRow(int roiPixelCount, const QList<PhaseSamples>& columns)
{
    PhaseHuRow row;
    std::optional<double> means[4];
    for (const PhaseSamples& column : columns) {
        const size_t n = column.values.size();
        if (n == 0) {
            row.cells << QStringLiteral("вне фазы");
            continue;
        }
        double sum = 0.0;
        for (double v : column.values)
            sum += v;
        const double mean = sum / double(n);
        double squares = 0.0;
        for (double v : column.values)
            squares += (v - mean) * (v - mean);
        const double sd = n >= 2 ? std::sqrt(squares / double(n - 1)) : 0.0;
        QString cell = QStringLiteral("%1 ± %2").arg(fixed0(mean), fixed0(sd));
        if (double(roiPixelCount) * 0.95 > double(n))
            cell += QStringLiteral(" *");
        row.cells << cell;
        // The leftmost column of a phase feeds the derived values.
        if (column.phase >= Native && column.phase <= Delayed && !means[column.phase])
            means[column.phase] = mean;
    }
    row.native = means[Native];
    row.arterial = means[Arterial];
    row.portal = means[Portal];
    row.delayed = means[Delayed];
    const auto &N = row.native, &A = row.arterial, &P = row.portal, &D = row.delayed;

    const QString none = QStringLiteral("—");
    QString arterialGain = none, portalGain = none, absoluteWash = none, relativeWash = none;
    std::optional<double> absoluteShown, relativeShown;
    if (N && A)
        arterialGain = signedFixed0(*A - *N);
    if (N && P)
        portalGain = signedFixed0(*P - *N);
    // A lesion that does not enhance has nothing to wash out: over a gain of a few HU both ratios
    // are noise (a +2 HU cyst would read 39 %). Without a native phase the gain is unknown and the
    // relative washout, made for exactly that case, stays.
    const bool unenhanced = N && P && *P - *N < kWashoutMinEnhancementHu;
    if (unenhanced && D) {
        absoluteWash = relativeWash = QStringLiteral("не считается");
    } else {
        if (N && P && D && std::abs(*P - *N) > 1e-6) {
            absoluteShown = printed0((*P - *D) / (*P - *N) * 100.0);
            absoluteWash = fixed0(*absoluteShown) + QStringLiteral("%");
        }
        if (P && D && std::abs(*P) > 1e-6) {
            relativeShown = printed0((*P - *D) / *P * 100.0);
            relativeWash = fixed0(*relativeShown) + QStringLiteral("%");
        }
    }
    row.derived = {arterialGain, portalGain, absoluteWash, relativeWash};

    if (arterialGain != none)
        row.notes << QStringLiteral("прирост в артериальную фазу %1 HU").arg(arterialGain);
    if (portalGain != none)
        row.notes << QStringLiteral("в портальную %1 HU").arg(portalGain);
    // An unenhanced density <= 10 HU is diagnostic of a lipid-rich adenoma whatever phases follow:
    // the three-phase adrenal protocol is where it is read (ACR white paper, JACR 2017;14:1038-1044).
    if (N && printed0(*N) <= 10.0)
        row.notes << QStringLiteral("нативная плотность ≤ 10 HU — богатое липидами образование (для надпочечника — аденома)");
    if (N && (A || P)) {
        const double e = std::max(A ? *A : -1e9, P ? *P : -1e9) - *N;
        if (e < 10.0)
            row.notes << QStringLiteral("прирост < 10 HU — не накапливает контраст (киста/жидкость)");
        else if (e < 20.0)
            row.notes << QStringLiteral("прирост 10–20 HU — сомнительное накопление");
        else
            row.notes << QStringLiteral("прирост ≥ 20 HU — накапливает контраст");
    }
    if (unenhanced && D) {
        row.notes << QStringLiteral("вымывание не рассчитывается: прирост в портальную фазу < 10 HU");
    } else {
        // Adenoma at absolute >= 60 % or relative >= 40 % (Radiology 2002;222:629-633), read on the
        // printed whole percent.
        if (absoluteShown)
            row.notes << (*absoluteShown >= 60.0
                              ? QStringLiteral("абсолютное вымывание %1 (≥ 60% — типично для аденомы надпочечника при "
                                               "отсроченной фазе 15 мин)")
                              : QStringLiteral("абсолютное вымывание %1 (< 60% — ниже порога аденомы надпочечника при "
                                               "отсроченной фазе 15 мин)"))
                                 .arg(absoluteWash);
        if (relativeShown)
            row.notes << (*relativeShown >= 40.0 ? QStringLiteral("относительное вымывание %1 (≥ 40% — типично для аденомы)")
                                                 : QStringLiteral("относительное вымывание %1 (< 40% — ниже порога аденомы)"))
                             .arg(relativeWash);
    }
    // A fall of a few HU in a lesion that never enhanced is noise, not washout.
    const bool neverEnhanced = N && (A || P) && std::max(A ? *A : -1e9, P ? *P : -1e9) - *N < kWashoutMinEnhancementHu;
    if (A && P && D && *A > *P && *P > *D && !neverEnhanced)
        row.notes << QStringLiteral("снижение плотности после артериальной фазы — признак вымывания");
    return row;
}

} // namespace analysis
