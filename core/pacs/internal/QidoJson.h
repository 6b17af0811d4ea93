#pragma once
// Reads a QIDO-RS answer (a JSON array of data sets in the DICOM JSON model) into the records a
// C-FIND fills, with values as a C-FIND gives them: several values joined by a backslash, a person
// name as its alphabetic group, numbers as their decimal text. Internal to core/pacs.

#include "pacs/SeriesResult.h"
#include "pacs/StudyResult.h"
#include "pacs/internal/RetrievePlan.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace pacs::internal {

struct QidoLimits {
    qint64 maxBytes = qint64(64) << 20; // one answer (one page of a paged search)
    int maxResults = 10000;             // data sets in one answer
    int maxDepth = 32;                  // nested arrays and objects; refused before parsing
};

// Told a JSON text chunk by chunk, says when its outermost array or object has closed, so that an
// answer whose end only the connection's close would mark can be taken as whole there.
class JsonEndScanner {
public:
    bool feed(const char* data, qint64 size);

private:
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    bool m_closed = false;
};

// Each returns false with *error set when the answer is malformed or exceeds a limit; *out then
// stays empty. An empty answer (no content) is a search that found nothing.
bool parseQidoStudies(const QByteArray& json, QList<StudyResult>* out, QString* error, const QidoLimits& limits = {});
bool parseQidoSeries(const QByteArray& json, QList<SeriesResult>* out, QString* error, const QidoLimits& limits = {});
bool parseQidoInstances(const QByteArray& json, QList<InstanceListing>* out, QString* error,
                        const QidoLimits& limits = {});

} // namespace pacs::internal
