#include "analysis/SubtractionSeriesFinder.h"

#include "analysis/ContrastPhases.h"
#include "db/Database.h"
#include "render/SeriesGeometry.h"

#include <algorithm>

namespace analysis {

namespace {

QString labelOf(const db::SeriesRow& row)
{
    return row.seriesDescription.isEmpty() ? QStringLiteral("Серия %1").arg(row.seriesNumber) : row.seriesDescription;
}

// Patient coordinates of two series compare only within one frame of reference; a series that
// names none is taken to share the other's.
bool sameFrame(const db::InstanceRow& a, const db::InstanceRow& b)
{
    return a.frameOfReferenceUid.isEmpty() || b.frameOfReferenceUid.isEmpty()
        || a.frameOfReferenceUid == b.frameOfReferenceUid;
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

    // Every CT volume of the study in the active series' frame of reference, whatever its grid:
    // a native run is often thicker or shorter than the angiographic one. A single image (a
    // localiser) is no volume.
    int referenceIndex = -1;
    QList<SubtractionCandidate>& candidates = result.candidates;
    for (const db::SeriesRow& row : seriesRows) {
        if (row.modality != QLatin1String("CT"))
            continue;
        const bool isReference = row.seriesInstanceUid == referenceSeriesUid;
        const QList<db::InstanceRow> instances =
            isReference ? reference : database->instancesForSeries(row.seriesInstanceUid);
        if (instances.size() < 2 || !sameFrame(reference.first(), instances.first()))
            continue;
        if (isReference)
            referenceIndex = int(candidates.size());
        SubtractionCandidate c;
        c.seriesUid = row.seriesInstanceUid;
        c.label = labelOf(row);
        c.seriesNumber = row.seriesNumber;
        c.rows = instances;
        c.phase = analysis::guessContrastPhase(row.seriesDescription);
        c.earliestTime = render::earliestAcquisitionTime(instances);
        candidates.append(c);
    }
    if (candidates.size() < 2 || referenceIndex < 0) {
        result.candidates.clear();
        result.error = QStringLiteral(
            "Не найдено пары КТ-серий в этом исследовании — нужны нативная и постконтрастная серии одной "
            "системы координат.");
        return result;
    }

    double firstTime = -1.0;
    for (const SubtractionCandidate& c : std::as_const(candidates))
        if (c.earliestTime >= 0.0 && (firstTime < 0.0 || c.earliestTime < firstTime))
            firstTime = c.earliestTime;
    for (SubtractionCandidate& c : candidates)
        c.looksNative = c.phase == analysis::Native
            || (c.phase == analysis::Other && c.earliestTime >= 0.0 && c.earliestTime <= firstTime);

    // Native: named so first, else acquired first (the earlier one in series order on a tie),
    // else the lowest series number.
    int native = -1;
    for (int i = 0; i < candidates.size() && native < 0; ++i)
        if (candidates[i].phase == analysis::Native)
            native = i;
    for (int i = 0; i < candidates.size() && native < 0; ++i)
        if (candidates[i].looksNative)
            native = i;
    if (native < 0) {
        native = 0;
        for (int i = 1; i < candidates.size(); ++i)
            if (render::seriesNumberValue(candidates[i].seriesNumber) < render::seriesNumberValue(candidates[native].seriesNumber))
                native = i;
    }
    // Contrast: the series the user is looking at, unless that is the native one; then the
    // arterial phase, else the next series after the native one.
    int contrast = referenceIndex != native ? referenceIndex : -1;
    for (int i = 0; i < candidates.size() && contrast < 0; ++i)
        if (i != native && candidates[i].phase == analysis::Arterial)
            contrast = i;
    if (contrast < 0)
        contrast = native + 1 < candidates.size() ? native + 1 : native - 1;
    result.proposedNative = native;
    result.proposedContrast = contrast;
    return choose(result, native, contrast);
}

SubtractionResult SubtractionSeriesFinder::choose(const SubtractionResult& found, int native, int contrast)
{
    SubtractionResult r = found;
    const int count = int(found.candidates.size());
    if (native < 0 || native >= count || contrast < 0 || contrast >= count || native == contrast) {
        r.preContrast.clear();
        r.postContrast.clear();
        r.preLabel.clear();
        r.postLabel.clear();
        r.error = QStringLiteral("Выберите две разные серии: нативную и постконтрастную.");
        return r;
    }
    const SubtractionCandidate& pre = found.candidates[native];
    const SubtractionCandidate& post = found.candidates[contrast];
    r.preContrast = pre.rows;
    r.postContrast = post.rows;
    r.preLabel = pre.label;
    r.postLabel = post.label;
    r.orderApproximate = !pre.looksNative;
    r.error.clear();
    return r;
}

bool SubtractionSeriesFinder::neitherLooksNative(const SubtractionResult& found, int native, int contrast)
{
    const int count = int(found.candidates.size());
    const bool n = native >= 0 && native < count && found.candidates[native].looksNative;
    const bool c = contrast >= 0 && contrast < count && found.candidates[contrast].looksNative;
    return !n && !c;
}

} // namespace analysis
