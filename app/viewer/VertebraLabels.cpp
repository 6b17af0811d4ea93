/*
 * Turns clicks on an image into placing, moving or removing named vertebra labels, and projects
 * the labels for drawing. The caller owns the label list, the index of the next name and the step,
 * and passes them in on each click. Clicking and drawing use the same plane tolerance, so a click
 * can only hit a label that is also shown.
 */
#include "viewer/VertebraLabels.h"

#include <QLineF>

#include <algorithm>

// Built once, on the first call. The indexes run from the top down: 0 is C1, 7 is Th1, 19 is L1
// and 24 is S1.
const QStringList& vertebraLabelNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (int i = 1; i <= 7; ++i)
            out << QStringLiteral("C%1").arg(i);
        for (int i = 1; i <= 12; ++i)
            out << QStringLiteral("Th%1").arg(i);
        for (int i = 1; i <= 5; ++i)
            out << QStringLiteral("L%1").arg(i);
        out << QStringLiteral("S1");
        return out;
    }();
    return names;
}

namespace vertebralabels {

// The last value of the result is true exactly when the list of labels has changed. Removing a
// label leaves nextIndex alone, so the sequence goes on where it was.
ClickResult click(QList<VertebraLabel>& labels, int& nextIndex, int step, const std::optional<QVector3D>& point,
                  const QPointF& pos, const Projection& project)
{
    if (!point)
        return {QStringLiteral("Метки позвонков: у этой серии нет пространственных координат "
                               "(ImagePositionPatient/ImageOrientationPatient)."),
                5000, false};

    // A click on a shown label takes it away rather than placing the next one.
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // Without a projection the label is off this plane and cannot be hit. Among several within
        // the radius, the first in the list goes.
        const std::optional<QPointF> at = project(labels[i].position, kPlaneToleranceMm);
        if (!at || QLineF(*at, pos).length() > kRemoveRadiusPixels)
            continue;
        const QString name = labels[i].name;
        labels.removeAt(i);
        return {QStringLiteral("Метка %1 удалена.").arg(name), 3000, true};
    }

    const QStringList& names = vertebraLabelNames();
    if (nextIndex < 0 || nextIndex >= names.size())
        return {QStringLiteral("Все метки по порядку уже расставлены — выберите инструмент заново, чтобы начать с "
                               "другого позвонка."),
                5000, false};

    const QString name = names[nextIndex];
    // A name occurs once: placing it again moves it.
    labels.erase(std::remove_if(labels.begin(), labels.end(), [&name](const VertebraLabel& l) { return l.name == name; }),
                 labels.end());
    labels.append(VertebraLabel{name, *point});
    // A step of -1 leads from L1 (19) to Th12 (18). A step of 1 from S1 gives 25, outside the
    // list, and the next placing click is refused.
    nextIndex += step;
    if (nextIndex >= 0 && nextIndex < names.size())
        return {QStringLiteral("Поставлена метка %1. Следующая: %2.").arg(name, names[nextIndex]), 5000, true};
    return {QStringLiteral("Поставлена метка %1 — это последняя по порядку.").arg(name), 5000, true};
}

QList<viewermarkers::LabelledPoint> shownLabels(const QList<VertebraLabel>& labels, const Projection& project)
{
    QList<viewermarkers::LabelledPoint> out;
    for (const VertebraLabel& label : labels)
        if (const std::optional<QPointF> at = project(label.position, kPlaneToleranceMm))
            out << viewermarkers::LabelledPoint{*at, label.name};
    return out;
}

} // namespace vertebralabels
