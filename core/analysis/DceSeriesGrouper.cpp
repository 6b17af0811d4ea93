#include "analysis/DceSeriesGrouper.h"

#include "render/SeriesGeometry.h"
#include "db/Database.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

DceSeries failure(const QString& text)
{
    DceSeries s;
    s.errorMessage = text;
    return s;
}

struct Candidate {
    QList<db::InstanceRow> instances;
    int seriesNumber = 0;
    double time = -1.0;
};

} // namespace

bool DceSeriesGrouper::geometryMatches(const db::InstanceRow& a, const db::InstanceRow& b)
{
    return render::seriesGeometryMatches(a, b);
}

void DceSeriesGrouper::sortSlicesByPosition(QList<db::InstanceRow>& slices)
{
    slices = render::rowsInStackOrder(slices);
}

DceSeries DceSeriesGrouper::groupSeriesInStudy(db::Database* database, const QString& studyUid,
                                               const QString& referenceSeriesUid)
{
    if (database == nullptr)
        return failure(QStringLiteral("Нет подключения к базе данных"));
    const QList<db::InstanceRow> reference = database->instancesForSeries(referenceSeriesUid);
    if (reference.isEmpty())
        return failure(QStringLiteral("Опорная серия пуста"));
    const QList<db::SeriesRow> seriesRows = database->seriesForStudy(studyUid);
    QString referenceModality;
    for (const db::SeriesRow& row : seriesRows) {
        if (row.seriesInstanceUid == referenceSeriesUid) {
            referenceModality = row.modality;
            break;
        }
    }

    QList<Candidate> candidates;
    for (const db::SeriesRow& row : seriesRows) {
        if (!referenceModality.isEmpty() && row.modality != referenceModality)
            continue;
        const QList<db::InstanceRow> instances = database->instancesForSeries(row.seriesInstanceUid);
        if (instances.isEmpty() || instances.size() != reference.size())
            continue;
        if (!geometryMatches(reference.first(), instances.first()))
            continue;
        candidates.append({instances, render::seriesNumberValue(row.seriesNumber), render::earliestAcquisitionTime(instances)});
    }
    if (candidates.size() < 2) {
        return failure(QStringLiteral(
            "Не удалось найти несколько серий с одинаковой геометрией в этом исследовании — похоже, это не набор "
            "фаз динамической серии (если фазы хранятся в одном файле, используйте группировку по Temporal "
            "Position Index)."));
    }

    DceSeries result;
    const bool allTimed = std::all_of(candidates.begin(), candidates.end(),
                                      [](const Candidate& c) { return c.time >= 0.0; });
    if (allTimed) {
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
    } else {
        result.timeInPhaseNumbers = true;
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.seriesNumber < b.seriesNumber; });
    }
    for (qsizetype k = 0; k < candidates.size(); ++k) {
        DcePhase phase;
        phase.phaseNumber = int(k + 1);
        phase.time = allTimed ? candidates[k].time - candidates[0].time : double(k);
        phase.slices = candidates[k].instances;
        sortSlicesByPosition(phase.slices);
        result.phases.append(phase);
    }
    return result;
}

DceSeries DceSeriesGrouper::groupSingleSeries(const QList<db::InstanceRow>& instances)
{
    if (instances.isEmpty())
        return failure(QStringLiteral("Пустая серия — нечего группировать"));
    const bool anyIndex = std::any_of(instances.begin(), instances.end(),
                                      [](const db::InstanceRow& r) { return r.temporalPositionIndex >= 1; });
    if (!anyIndex) {
        return failure(QStringLiteral(
            "У срезов этой серии нет Temporal Position Index — похоже, временные фазы хранятся как отдельные "
            "DICOM-серии (используйте поиск фаз по исследованию)."));
    }
    QMap<int, QList<db::InstanceRow>> buckets;
    for (const db::InstanceRow& r : instances)
        buckets[std::max(r.temporalPositionIndex, 1)].append(r);
    if (buckets.size() < 2)
        return failure(QStringLiteral("Найдена только одна временная фаза — динамика недоступна"));

    DceSeries result;
    result.timeInPhaseNumbers = true;
    const int firstKey = buckets.firstKey();
    for (auto it = buckets.begin(); it != buckets.end(); ++it) {
        DcePhase phase;
        phase.phaseNumber = it.key();
        phase.time = double(it.key() - firstKey);
        phase.slices = it.value();
        sortSlicesByPosition(phase.slices);
        result.phases.append(phase);
    }
    return result;
}

} // namespace analysis
