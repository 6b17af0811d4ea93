#pragma once
// The steps the DICOMweb client's operations share. Internal to core/pacs.

#include "pacs/SeriesResult.h"
#include "pacs/ServerEntry.h"

#include <QList>
#include <QString>

namespace pacs::internal {

class WebTransport;

// What a search stopped by its cancel flag reports, DIMSE and DICOMweb alike.
inline const char* const kSearchCancelled = "Поиск отменён";

enum class WebOperation { Echo, Qido, Wado, Stow };

// "Ошибка QIDO-RS (узел …): why", naming the node as lists show it.
QString webFailure(WebOperation operation, const ServerEntry& server, const QString& why);

inline void setWebError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Every series of a study by QIDO-RS, paged, sorted by series number as a C-FIND answer is.
// *lastStatus: the HTTP status of the last answer (0: none came); *cut: the listing went past a
// limit of a search (the server answered, but too much).
bool searchSeries(WebTransport& transport, const ServerEntry& server, const QString& studyInstanceUid,
                  QList<SeriesResult>* out, QString* error, int* lastStatus = nullptr, bool* cut = nullptr);

} // namespace pacs::internal
