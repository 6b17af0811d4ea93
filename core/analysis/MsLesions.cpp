#include "analysis/MsLesions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <functional>

std::array<double, 3> MsLesion::dimensionsMm() const
{
    QList<double> lengths;
    for (const MsLesionAxis& axis : axes)
        lengths << double(axis.length());
    std::sort(lengths.begin(), lengths.end(), std::greater<double>());
    const double a = lengths.value(0, 0.0);
    const double b = lengths.size() > 1 ? lengths.at(1) : a;
    const double c = lengths.size() > 2 ? lengths.at(2) : b;
    return {a, b, c};
}

QVector3D MsLesion::center() const
{
    if (axes.isEmpty())
        return {};
    QVector3D sum;
    for (const MsLesionAxis& axis : axes)
        sum += axis.midpoint();
    return sum / float(axes.size());
}

double MsLesion::volumeMm3() const
{
    const auto d = dimensionsMm();
    return M_PI / 6.0 * d[0] * d[1] * d[2];
}

namespace analysis::mslesions {

namespace {

QString mm1(double v) { return QString::number(v, 'f', 1); }

QString dimensionsText(const MsLesion& lesion, bool withThird, const QString& times)
{
    const auto d = lesion.dimensionsMm();
    if (lesion.axes.size() <= 1)
        return mm1(d[0]);
    QString text = mm1(d[0]) + times + mm1(d[1]);
    if (withThird && lesion.axes.size() >= 3)
        text += times + mm1(d[2]);
    return text;
}

bool isDicomUid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    return std::all_of(uid.begin(), uid.end(), [](QChar c) { return c == QLatin1Char('.') || (c >= '0' && c <= '9'); });
}

QVector3D pointFrom(const QJsonValue& value)
{
    const QJsonArray xyz = value.toArray();
    if (!value.isArray() || xyz.size() != 3)
        return {};
    for (const QJsonValue& v : xyz)
        if (!v.isDouble())
            return {};
    return QVector3D(float(xyz.at(0).toDouble()), float(xyz.at(1).toDouble()), float(xyz.at(2).toDouble()));
}

bool isPlausiblePoint(const QVector3D& p)
{
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(double(p[k])) <= kMaxCoordinateMm)) // false for NaN and infinities too
            return false;
    return true;
}

QJsonArray pointTo(const QVector3D& p) { return QJsonArray{double(p.x()), double(p.y()), double(p.z())}; }

} // namespace

QStringList localisationNames()
{
    return {QStringLiteral("— не указана —"),         QStringLiteral("Перивентрикулярный"),
            QStringLiteral("Кортикальный / юкстакортикальный"), QStringLiteral("Инфратенториальный"),
            QStringLiteral("Спинной мозг"),            QStringLiteral("Зрительный нерв"),
            QStringLiteral("Глубокое белое вещество")};
}

int clampedLocalisation(int index) { return std::clamp(index, 0, 6); }

double joinDistanceMm(double newLengthMm, double largestMm)
{
    return 0.8 * std::max(newLengthMm / 2.0, largestMm / 2.0) + 1.5;
}

int joinTarget(const QList<MsLesion>& lesions, const QVector3D& a, const QVector3D& b)
{
    const MsLesionAxis axis{a, b};
    const float length = axis.length();
    const QVector3D mid = axis.midpoint();
    if (!std::isfinite(length) || !std::isfinite(mid.x()) || !std::isfinite(mid.y()) || !std::isfinite(mid.z()))
        return -1;
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < lesions.size(); ++i) {
        const double largest = lesions.at(i).dimensionsMm()[0];
        const float d = (lesions.at(i).center() - mid).length();
        // Written so that a NaN fails: an infinite or undefined size or distance would otherwise
        // reach every line (std::max drops a NaN size silently).
        if (!std::isfinite(largest) || !std::isfinite(d) || !(d <= joinDistanceMm(length, largest)))
            continue;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

QString sizeText(const MsLesion& lesion)
{
    QString text = dimensionsText(lesion, true, QStringLiteral(" × "));
    if (lesion.dimensionsMm()[0] < 3.0)
        text += QStringLiteral("  (<3 мм)");
    return text;
}

QString settingsKey(const QString& studyUid)
{
    if (!isDicomUid(studyUid))
        return {};
    return QStringLiteral("msLesions/") + QString(studyUid).replace(QLatin1Char('.'), QLatin1Char('_'));
}

QByteArray toJson(const QList<MsLesion>& lesions)
{
    QJsonArray array;
    for (const MsLesion& lesion : lesions) {
        QJsonArray axes;
        for (const MsLesionAxis& axis : lesion.axes)
            axes.append(QJsonObject{{QStringLiteral("a"), pointTo(axis.a)}, {QStringLiteral("b"), pointTo(axis.b)}});
        array.append(QJsonObject{{QStringLiteral("n"), lesion.id},
                                 {QStringLiteral("loc"), lesion.localisation},
                                 {QStringLiteral("enh"), lesion.enhancing},
                                 {QStringLiteral("s"), axes}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<MsLesion> fromJson(const QByteArray& json, int* nextId)
{
    QList<MsLesion> lesions;
    int largest = 0;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonArray array = document.isArray() ? document.array() : QJsonArray();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        MsLesion lesion;
        lesion.id = object.value(QStringLiteral("n")).toInt(0);
        lesion.localisation = object.value(QStringLiteral("loc")).toInt(0);
        lesion.enhancing = object.value(QStringLiteral("enh")).toBool(false);
        for (const QJsonValue& axis : object.value(QStringLiteral("s")).toArray()) {
            const QJsonObject ends = axis.toObject();
            const MsLesionAxis read{pointFrom(ends.value(QStringLiteral("a"))), pointFrom(ends.value(QStringLiteral("b")))};
            if (isPlausiblePoint(read.a) && isPlausiblePoint(read.b))
                lesion.axes.append(read);
        }
        if (lesion.id <= 0 || lesion.id > kMaxLesionNumber || lesion.axes.isEmpty())
            continue;
        largest = std::max(largest, lesion.id);
        lesions << lesion;
    }
    if (nextId)
        *nextId = largest + 1;
    return lesions;
}

namespace {

// The counts both texts are made of.
struct Tally {
    int count[7] = {};
    int enhancing = 0;
    int small = 0;
    double volume = 0.0;
    int zones = 0; // of the four McDonald 2017 zones, periventricular to spinal cord
    int n = 0;
};

Tally tallyOf(const QList<MsLesion>& lesions)
{
    Tally t;
    for (const MsLesion& lesion : lesions) {
        ++t.count[clampedLocalisation(lesion.localisation)];
        t.enhancing += lesion.enhancing ? 1 : 0;
        t.small += lesion.dimensionsMm()[0] < 3.0 ? 1 : 0;
        t.volume += lesion.volumeMm3();
    }
    for (int k = 1; k <= 4; ++k)
        t.zones += t.count[k] > 0 ? 1 : 0;
    t.n = int(lesions.size());
    return t;
}

QString yesNo(bool yes) { return yes ? QStringLiteral("да") : QStringLiteral("нет"); }

// The McDonald hints, each with its answer wrapped by bold (rich text) or left plain; the
// sentences are the same in the summary and in the copied report.
QStringList mcDonaldLines(const Tally& t, const QString& boldOpen, const QString& boldClose)
{
    QString space = QStringLiteral("Диссеминация в пространстве (McDonald 2017, ≥2 из 4 зон): %1%2%3 (зон: %4)")
                        .arg(boldOpen, yesNo(t.zones >= 2), boldClose)
                        .arg(t.zones);
    if (t.count[5] > 0)
        space += QStringLiteral("; с зрительным нервом как пятой зоной (редакция 2024): %1").arg(t.zones + 1);
    QStringList lines{space + QLatin1Char('.'),
                      QStringLiteral("Диссеминация во времени (одновременно очаги с накоплением и без): %1%2%3.")
                          .arg(boldOpen, yesNo(t.enhancing > 0 && t.enhancing < t.n), boldClose)};
    if (t.small > 0)
        lines << QStringLiteral("Очагов меньше 3 мм: %1 — в критериях МакДональда обычно не учитываются.").arg(t.small);
    return lines;
}

const char kClosingNote[] = "Объём — по формуле эллипсоида из проведённых линий; критерии — подсказка, "
                            "диагноз устанавливается клинически.";

} // namespace

QString summaryHtml(const QList<MsLesion>& lesions)
{
    if (lesions.isEmpty())
        return QStringLiteral("Очагов пока нет.");
    const QStringList names = localisationNames();
    const Tally t = tallyOf(lesions);

    QString html = QStringLiteral("<b>Очагов: %1</b>, суммарный объём ≈ %2 мл (%3 мм³).<br>")
                       .arg(t.n)
                       .arg(QString::number(t.volume / 1000.0, 'f', 2), QString::number(t.volume, 'f', 0));
    QStringList parts;
    for (int k = 1; k <= 6; ++k)
        if (t.count[k] > 0)
            parts << QStringLiteral("%1 — %2").arg(names.at(k)).arg(t.count[k]);
    if (t.count[0] > 0)
        parts << QStringLiteral("без локализации — %1").arg(t.count[0]);
    html += parts.join(QStringLiteral("; ")) + QStringLiteral(".<br>");
    html += QStringLiteral("Накапливают контраст: %1.<br>").arg(t.enhancing);
    html += mcDonaldLines(t, QStringLiteral("<b>"), QStringLiteral("</b>")).join(QStringLiteral("<br>"));
    html += QStringLiteral("<br><i>") + QString::fromUtf8(kClosingNote) + QStringLiteral("</i>");
    return html;
}

QString plainText(const QList<MsLesion>& lesions)
{
    const QStringList names = localisationNames();
    QStringList lines{QStringLiteral("Очаги демиелинизации: %1").arg(lesions.size())};
    double volume = 0.0;
    for (const MsLesion& lesion : lesions) {
        // All measured dimensions, as the table shows them.
        QString line = QStringLiteral("%1. %2 мм, %3 мм³")
                           .arg(lesion.id)
                           .arg(dimensionsText(lesion, true, QStringLiteral("×")),
                                QString::number(lesion.volumeMm3(), 'f', 0));
        // A stored index beyond the list reads as the nearest entry, as the table shows it.
        const int loc = clampedLocalisation(lesion.localisation);
        if (loc > 0)
            line += QStringLiteral(", ") + names.at(loc).toLower();
        if (lesion.enhancing)
            line += QStringLiteral(", накапливает контраст");
        lines << line;
        volume += lesion.volumeMm3();
    }
    lines << QStringLiteral("Суммарный объём: %1 мл").arg(QString::number(volume / 1000.0, 'f', 2));
    // The hints the dialog shows under its table travel with the copied report.
    if (!lesions.isEmpty())
        lines << mcDonaldLines(tallyOf(lesions), QString(), QString()) << QString::fromUtf8(kClosingNote);
    return lines.join(QLatin1Char('\n'));
}

} // namespace analysis::mslesions
