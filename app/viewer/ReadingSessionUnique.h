#pragma once
// Joining measurement lists, each tracking UID at most once (as readingarchive::appendUnique
// joins them), with the UIDs already listed kept in a set: a study holding other tools' reports
// of thousands of measurements is joined in linear time, not by comparing every pair.

#include "dicom/ReadingObjects.h"

#include <QList>
#include <QSet>
#include <QString>

namespace readingsession {

class UniqueMeasurements {
public:
    // Appends to *list, which nothing else changes meanwhile.
    explicit UniqueMeasurements(QList<dicom::reading::Measurement>* list)
        : list(list)
    {
        uids.reserve(list->size());
        for (const dicom::reading::Measurement& m : std::as_const(*list))
            if (!m.trackingUid.isEmpty())
                uids.insert(m.trackingUid);
    }
    // Appends m unless a measurement of the same tracking UID is listed; one without a UID always.
    void add(const dicom::reading::Measurement& m)
    {
        if (!m.trackingUid.isEmpty()) {
            if (uids.contains(m.trackingUid))
                return;
            uids.insert(m.trackingUid);
        }
        list->append(m);
    }

private:
    QList<dicom::reading::Measurement>* list;
    QSet<QString> uids;
};

} // namespace readingsession
