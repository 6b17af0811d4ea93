#include "analysis/CardiacSaxGrouper.h"

#include "render/SeriesGeometry.h"
#include "db/Database.h"

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

CardiacSaxStack failure(const QString& text)
{
    CardiacSaxStack s;
    s.errorMessage = text;
    return s;
}

QString descriptionOrPlaceholder(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("без описания") : description;
}

} // namespace

bool CardiacSaxGrouper::sameSliceLocation(double a, double b)
{
    return std::abs(a - b) <= 1.0;
}

bool CardiacSaxGrouper::geometryMatches(const db::InstanceRow& a, const db::InstanceRow& b)
{
    return render::seriesGeometryMatches(a, b);
}

bool CardiacSaxGrouper::sortPhasesByTrigger(QList<db::InstanceRow>& phases)
{
    const bool anyTrigger = std::any_of(phases.begin(), phases.end(),
                                        [](const db::InstanceRow& r) { return r.triggerTimeMs >= 0.0; });
    if (anyTrigger) {
        auto key = [](const db::InstanceRow& r) { return r.triggerTimeMs >= 0.0 ? r.triggerTimeMs : 1e18; };
        std::sort(phases.begin(), phases.end(),
                  [&](const db::InstanceRow& a, const db::InstanceRow& b) { return key(a) < key(b); });
        return true;
    }
    std::sort(phases.begin(), phases.end(), [](const db::InstanceRow& a, const db::InstanceRow& b) {
        return a.instanceNumber < b.instanceNumber;
    });
    return false;
}

CardiacSaxStack CardiacSaxGrouper::groupSingleSeries(const QList<db::InstanceRow>& instances)
{
    if (instances.isEmpty())
        return failure(QStringLiteral("Пустая серия — нечего группировать"));
    // Slices follow the slice normal where the instances know their positions (Slice Location
    // may run against it); a localiser in the series is no slice of the stack.
    const render::SliceStack order = render::stackSlices(instances);
    const bool byPosition = order.basis == render::StackBasis::Position;
    // Otherwise the order is by Slice Location already (or the locations are all one).
    const QList<int>& sorted = order.order;
    QList<double> keys;
    for (int k = 0; k < sorted.size(); ++k)
        keys.append(byPosition ? order.at[k] : instances[sorted[k]].sliceLocation);

    CardiacSaxStack stack;
    double opened = 0.0; // the key of the row that opened the last slice
    for (int k = 0; k < sorted.size(); ++k) {
        const db::InstanceRow& row = instances[sorted[k]];
        if (!stack.slices.isEmpty() && sameSliceLocation(opened, keys[k])) {
            stack.slices.last().phases.append(row);
        } else {
            CardiacSaxSlice slice;
            slice.sliceLocation = row.sliceLocation;
            slice.phases.append(row);
            stack.slices.append(slice);
            opened = keys[k];
        }
    }
    if (stack.slices.size() < 2) {
        return failure(QStringLiteral(
            "Найден только один срез по SliceLocation в этой серии — похоже, здесь КАЖДЫЙ срез хранится ОТДЕЛЬНОЙ "
            "серией (частый вариант у Siemens). Используйте общий поиск по исследованию (findAllStacks)."));
    }
    bool anyByTrigger = false;
    for (CardiacSaxSlice& slice : stack.slices)
        anyByTrigger = sortPhasesByTrigger(slice.phases) || anyByTrigger;
    stack.phasesByInstanceNumber = !anyByTrigger;
    if (stack.slices.first().phases.size() < 3) {
        return failure(QStringLiteral("На срез приходится всего %1 кадр(ов) — это не похоже на cine (обычно 15-30 фаз "
                                      "за сердечный цикл). Похоже, это не кардио-cine, а обычная многосрезовая серия.")
                           .arg(stack.slices.first().phases.size()));
    }
    return stack;
}

QList<CardiacSaxStackEntry> CardiacSaxGrouper::findAllStacks(db::Database* database, const QString& studyUid)
{
    QList<CardiacSaxStackEntry> result;
    if (database == nullptr)
        return result;
    const QList<db::SeriesRow> seriesRows = database->seriesForStudy(studyUid);
    QList<QList<db::InstanceRow>> instances;
    instances.reserve(seriesRows.size());
    for (const db::SeriesRow& row : seriesRows)
        instances.append(database->instancesForSeries(row.seriesInstanceUid));
    QList<bool> used(seriesRows.size(), false);

    struct Candidate {
        QList<db::InstanceRow> instances;
        double location = 0.0;
        int seriesNumber = 0;
        double key = 0.0; // where the slice sits along the stack
    };

    for (qsizetype r = 0; r < seriesRows.size(); ++r) {
        if (used[r] || instances[r].size() < 3)
            continue;
        QList<qsizetype> members{r};
        for (qsizetype c = r + 1; c < seriesRows.size(); ++c) {
            if (used[c] || instances[c].size() != instances[r].size() || seriesRows[c].modality != seriesRows[r].modality)
                continue;
            if (geometryMatches(instances[r].first(), instances[c].first()))
                members.append(c);
        }
        if (members.size() < 2)
            continue;
        QList<Candidate> candidates;
        QList<db::InstanceRow> firsts;
        for (qsizetype m : members) {
            used[m] = true;
            candidates.append({instances[m], instances[m].first().sliceLocation,
                               render::seriesNumberValue(seriesRows[m].seriesNumber), 0.0});
            firsts.append(instances[m].first());
        }
        // Each series is one slice: its first instance's position along the common slice normal
        // orders them where the positions are known, its Slice Location otherwise.
        const render::SliceStack order = render::stackSlices(firsts);
        const bool byPosition = order.basis == render::StackBasis::Position && order.leftOut.isEmpty();
        for (qsizetype i = 0; i < candidates.size(); ++i)
            candidates[i].key = candidates[i].location;
        if (byPosition)
            for (int k = 0; k < order.order.size(); ++k)
                candidates[order.order[k]].key = order.at[k];
        const double refKey = candidates.first().key;
        const bool spread = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return !sameSliceLocation(refKey, c.key);
        });
        if (spread) {
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
        } else {
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.seriesNumber < b.seriesNumber; });
        }
        CardiacSaxStackEntry entry;
        bool anyByTrigger = false;
        for (Candidate& c : candidates) {
            anyByTrigger = sortPhasesByTrigger(c.instances) || anyByTrigger;
            entry.stack.slices.append({c.location, c.instances});
        }
        entry.stack.phasesByInstanceNumber = !anyByTrigger;
        entry.label = QStringLiteral("%1 срезов × %2 фаз — серии №%3.. (\"%4\")")
                          .arg(candidates.size())
                          .arg(instances[r].size())
                          .arg(candidates.first().seriesNumber)
                          .arg(descriptionOrPlaceholder(seriesRows[r].seriesDescription));
        result.append(entry);
    }

    for (qsizetype s = 0; s < seriesRows.size(); ++s) {
        if (used[s])
            continue;
        const CardiacSaxStack stack = groupSingleSeries(instances[s]);
        if (stack.slices.isEmpty() || !stack.errorMessage.isEmpty())
            continue;
        used[s] = true;
        CardiacSaxStackEntry entry;
        entry.stack = stack;
        entry.label = QStringLiteral("%1 срезов × %2 фаз — одна серия №%3 (\"%4\")")
                          .arg(stack.slices.size())
                          .arg(stack.slices.first().phases.size())
                          .arg(seriesRows[s].seriesNumber, descriptionOrPlaceholder(seriesRows[s].seriesDescription));
        result.append(entry);
    }
    return result;
}

} // namespace analysis
