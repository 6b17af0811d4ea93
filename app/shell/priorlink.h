#pragma once
// The shell's seam between an opened viewer and the search for the patient's prior study: the
// search starts as the viewer opens, lives as the viewer's child (closing the viewer cancels it)
// and tells the viewer's status line what it does. Where the prior then goes is the caller's.

#include <QString>

#include <functional>

class QWidget;

namespace db {
class Database;
}

namespace pacs {
class PriorFinder;
}

namespace priorlink {

// The prior is in the archive; fetched tells whether it was brought from a node just now.
using PriorReady = std::function<void(QWidget* viewer, const QString& priorStudyUid, bool fetched)>;

// Starts the search for the study's prior with the PACS settings as they are now; null when the
// viewer or the archive is missing.
pacs::PriorFinder* attach(QWidget* viewer, db::Database* archive, const QString& studyUid, PriorReady onReady = {});

// Series of the viewer's study came into the archive: a search that waited for the study's first
// images runs again.
void seriesArrived(QWidget* viewer);

} // namespace priorlink
