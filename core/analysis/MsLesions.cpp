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

namespace mslesions {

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
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < lesions.size(); ++i) {
        const float d = (lesions.at(i).center() - mid).length();
        if (d > joinDistanceMm(length, lesions.at(i).dimensionsMm()[0]))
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
            lesion.axes.append(MsLesionAxis{pointFrom(ends.value(QStringLiteral("a"))),
                                            pointFrom(ends.value(QStringLiteral("b")))});
        }
        if (lesion.id <= 0 || lesion.axes.isEmpty())
            continue;
        largest = std::max(largest, lesion.id);
        lesions << lesion;
    }
    if (nextId)
        *nextId = largest + 1;
    return lesions;
}

QString summaryHtml(const QList<MsLesion>& lesions)
{
    if (lesions.isEmpty())
        return QStringLiteral("Очагов пока нет.");
    const QStringList names = localisationNames();
    int count[7] = {};
    int enhancing = 0;
    int small = 0;
    double volume = 0.0;
    for (const MsLesion& lesion : lesions) {
        ++count[clampedLocalisation(lesion.localisation)];
        enhancing += lesion.enhancing ? 1 : 0;
        small += lesion.dimensionsMm()[0] < 3.0 ? 1 : 0;
        volume += lesion.volumeMm3();
    }
    int zones = 0;
    for (int k = 1; k <= 4; ++k)
        zones += count[k] > 0 ? 1 : 0;
    const int n = int(lesions.size());

    QString html = QStringLiteral("<b>Очагов: %1</b>, суммарный объём ≈ %2 мл (%3 мм³).<br>")
                       .arg(n)
                       .arg(QString::number(volume / 1000.0, 'f', 2), QString::number(volume, 'f', 0));
    QStringList parts;
    for (int k = 1; k <= 6; ++k)
        if (count[k] > 0)
            parts << QStringLiteral("%1 — %2").arg(names.at(k)).arg(count[k]);
    if (count[0] > 0)
        parts << QStringLiteral("без локализации — %1").arg(count[0]);
    html += parts.join(QStringLiteral("; ")) + QStringLiteral(".<br>");
    html += QStringLiteral("Накапливают контраст: %1.<br>").arg(enhancing);
    html += QStringLiteral("Диссеминация в пространстве (McDonald 2017, ≥2 из 4 зон): <b>%1</b> (зон: %2)")
                .arg(zones >= 2 ? QStringLiteral("да") : QStringLiteral("нет"))
                .arg(zones);
    if (count[5] > 0)
        html += QStringLiteral("; с зрительным нервом как пятой зоной (редакция 2024): %1").arg(zones + 1);
    html += QStringLiteral(".<br>Диссеминация во времени (одновременно очаги с накоплением и без): <b>%1</b>.")
                .arg(enhancing > 0 && enhancing < n ? QStringLiteral("да") : QStringLiteral("нет"));
    if (small > 0)
        html += QStringLiteral("<br>Очагов меньше 3 мм: %1 — в критериях МакДональда обычно не учитываются.").arg(small);
    html += QStringLiteral("<br><i>Объём — по формуле эллипсоида из проведённых линий; критерии — подсказка, "
                           "диагноз устанавливается клинически.</i>");
    return html;
}

QString plainText(const QList<MsLesion>& lesions)
{
    const QStringList names = localisationNames();
    QStringList lines{QStringLiteral("Очаги демиелинизации: %1").arg(lesions.size())};
    double volume = 0.0;
    for (const MsLesion& lesion : lesions) {
        QString line = QStringLiteral("%1. %2 мм, %3 мм³")
                           .arg(lesion.id)
                           .arg(dimensionsText(lesion, false, QStringLiteral("×")),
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
    return lines.join(QLatin1Char('\n'));
}

} // namespace mslesions
