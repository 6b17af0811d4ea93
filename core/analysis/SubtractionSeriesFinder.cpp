#include "analysis/SubtractionSeriesFinder.h"

#include "render/SeriesGeometry.h"
#include "db/Database.h"


#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {

struct Candidate {
    db::SeriesRow row;
    QList<db::InstanceRow> instances;
    double earliestTime = -1.0;
};

QString labelOf(const db::SeriesRow& row)
{
    return row.seriesDescription.isEmpty() ? QStringLiteral("Серия %1").arg(row.seriesNumber) : row.seriesDescription;
}

bool containsAny(const QString& text, const char* const* words, int count)
{
    const QString lower = text.toLower();
    for (int i = 0; i < count; ++i) {
        if (lower.contains(QString::fromUtf8(words[i])))
            return true;
    }
    return false;
}

// Where a series starts and ends along its slice normal (or by Slice Location without
// geometry), and the spacing of its slices.
struct TableRange {
    double low = 0.0;
    double high = 0.0;
    double spacing = 0.0;
};

TableRange tableRange(const QList<db::InstanceRow>& rows)
{
    TableRange r;
    if (rows.isEmpty())
        return r;
    // The shared stacking rule: positions along the plane most slices share (a localiser takes no
    // part), else Slice Location.
    const SliceStack stack = stackSlices(rows);
    r.low = std::numeric_limits<double>::max();
    r.high = -std::numeric_limits<double>::max();
    for (int k = 0; k < stack.order.size(); ++k) {
        const double at = stack.basis == StackBasis::Position ? stack.at[k] : rows[stack.order[k]].sliceLocation;
        r.low = std::min(r.low, at);
        r.high = std::max(r.high, at);
    }
    const int n = int(stack.order.size());
    r.spacing = n > 1 ? (r.high - r.low) / double(n - 1) : rows.first().sliceThickness;
    return r;
}

} // namespace

SubtractionResult SubtractionSeriesFinder::findPair(db::Database* database, const QString& studyUid,
                                                    const QString& referenceSeriesUid)
{
    SubtractionResult result;
    if (database == nullptr) {
        result.error = QStringLiteral("Нет подключения к базе данных");
        return result;
    }
    const QList<db::InstanceRow> reference = database->instancesForSeries(referenceSeriesUid);
    if (reference.isEmpty()) {
        result.error = QStringLiteral("Опорная серия пуста");
        return result;
    }
    const QList<db::SeriesRow> seriesRows = database->seriesForStudy(studyUid);
    const auto refRow = std::find_if(seriesRows.begin(), seriesRows.end(), [&](const db::SeriesRow& r) {
        return r.seriesInstanceUid == referenceSeriesUid;
    });
    if (refRow == seriesRows.end()) {
        result.error = QStringLiteral("Опорная серия не найдена в исследовании");
        return result;
    }
    if (refRow->modality != QLatin1String("CT")) {
        result.error = QStringLiteral("Субтракция КТ-ангиографии применима только к КТ-сериям");
        return result;
    }

    QList<Candidate> candidates;
    for (const db::SeriesRow& row : seriesRows) {
        if (row.modality != QLatin1String("CT"))
            continue;
        const QList<db::InstanceRow> instances = row.seriesInstanceUid == referenceSeriesUid
            ? reference
            : database->instancesForSeries(row.seriesInstanceUid);
        if (instances.isEmpty() || instances.size() != reference.size())
            continue;
        if (!seriesGeometryMatches(reference.first(), instances.first()))
            continue;
        candidates.append({row, instances, earliestAcquisitionTime(instances)});
    }
    if (candidates.size() < 2) {
        result.error = QStringLiteral(
            "Не найдено пары КТ-серий с одинаковой геометрией в этом исследовании — нужны нативная и "
            "постконтрастная серии с одинаковым числом срезов.");
        return result;
    }
    if (candidates.size() > 2) {
        result.error = QStringLiteral(
            "Найдено больше двух серий с одинаковой геометрией — похоже на мультифазную КТ-ангиографию, "
            "субтракция для более чем двух фаз пока не поддерживается.");
        return result;
    }

    const Candidate& a = candidates[0];
    const Candidate& b = candidates[1];

    // Equal slice counts do not make equal coverage: two runs over different table ranges would
    // be subtracted slice by slice out of register.
    const TableRange ra = tableRange(a.instances);
    const TableRange rb = tableRange(b.instances);
    const double tolerance = 0.5 * std::max(std::min(ra.spacing, rb.spacing), 0.0);
    if (std::abs(ra.low - rb.low) > tolerance || std::abs(ra.high - rb.high) > tolerance) {
        result.error = QStringLiteral("Серии «%1» и «%2» покрывают разные участки (%3…%4 мм против %5…%6 мм) — "
                                      "субтракция несовмещённых серий невозможна.")
                           .arg(labelOf(a.row), labelOf(b.row))
                           .arg(ra.low, 0, 'f', 1)
                           .arg(ra.high, 0, 'f', 1)
                           .arg(rb.low, 0, 'f', 1)
                           .arg(rb.high, 0, 'f', 1);
        return result;
    }

    static const char* const nativeWords[] = {"без контраст", "native", "nativ", "plain", "noncontrast",
                                              "non-contrast"};
    static const char* const contrastWords[] = {"артери", "венозн", "arterial", "venous", "contrast", "ангио", "cta"};
    auto isNative = [](const Candidate& c) { return containsAny(c.row.seriesDescription, nativeWords, 6); };
    auto isContrast = [](const Candidate& c) { return containsAny(c.row.seriesDescription, contrastWords, 7); };

    bool aIsNative = true;
    if (a.earliestTime >= 0.0 && b.earliestTime >= 0.0) {
        aIsNative = a.earliestTime <= b.earliestTime;
    } else if (isNative(a) && isContrast(b)) {
        aIsNative = true;
    } else if (isNative(b) && isContrast(a)) {
        aIsNative = false;
    } else {
        aIsNative = seriesNumberValue(a.row.seriesNumber) <= seriesNumberValue(b.row.seriesNumber);
        result.orderApproximate = true;
    }
    const Candidate& native = aIsNative ? a : b;
    const Candidate& contrast = aIsNative ? b : a;
    result.preContrast = native.instances;
    result.postContrast = contrast.instances;
    result.preLabel = labelOf(native.row);
    result.postLabel = labelOf(contrast.row);
    return result;
}

} // namespace render
