#pragma once

#include "db/InstanceRow.h"

#include <QList>
#include <QString>

namespace db {
class Database;
}

namespace analysis {

// One CT series of the study that can take part in a subtraction.
struct SubtractionCandidate {
    QString seriesUid;
    QString label; // the description, or "Серия N"
    QString seriesNumber;
    QList<db::InstanceRow> rows;
    int phase = 4;            // analysis::ContrastPhase guessed from the description
    double earliestTime = -1; // seconds, -1 when no slice has an acquisition time
    // Named native, or named nothing and acquired first among the timed candidates.
    bool looksNative = false;
};

// A native and a contrast CT series of one study, and every series the user may choose instead.
struct SubtractionResult {
    QList<db::InstanceRow> preContrast;
    QList<db::InstanceRow> postContrast;
    QString preLabel;
    QString postLabel;
    bool orderApproximate = false;
    QString error;
    // The study's CT series in one frame of reference with the active one, in series order; the
    // proposed pair are indices into it (-1 when there is none).
    QList<SubtractionCandidate> candidates;
    int proposedNative = -1;
    int proposedContrast = -1;
};

class SubtractionSeriesFinder {
public:
    SubtractionSeriesFinder() = delete;

    // The candidates around the active series and a proposed pair: the native one by the phase
    // its description names, else by the earliest acquisition, else by the lowest series number
    // (then the order counts as guessed); the contrast one is the active series unless that is
    // the native, else an arterial one, else the next candidate. The grids may differ: the
    // builder resamples the native series onto the contrast grid.
    static SubtractionResult findPair(db::Database* database, const QString& studyUid,
                                      const QString& referenceSeriesUid);
    // The result with the pair the user chose (indices into candidates); the order counts as
    // guessed when the chosen native series does not look native.
    static SubtractionResult choose(const SubtractionResult& found, int native, int contrast);
    // Neither series of the chosen pair looks native: a difference of two contrast phases.
    static bool neitherLooksNative(const SubtractionResult& found, int native, int contrast);
};

} // namespace analysis
