#pragma once
// What fetching one prior from a PACS node may take: it starts only when the disk keeps the floor
// every download leaves free, and it is cut once the study passes the user's size limit or the
// disk reaches that floor. A node marked for priors is asked on every opened study and answers
// without anyone watching, so nothing it sends may fill the disk.

#include "db/freespace.h"

#include <QString>
#include <QtGlobal>

namespace priorfetch {

// The size limit of one prior unless the user set another ("pacs/priorFetchMaxMB").
constexpr int kDefaultMaxMegabytes = 2048;
constexpr int kMinMaxMegabytes = 16;
constexpr int kMaxMaxMegabytes = 1 << 20;
// How often a fetch under way is measured.
constexpr int kCheckMs = 100;

struct Limits {
    qint64 maxBytes = qint64(kDefaultMaxMegabytes) << 20; // written for one prior
    qint64 freeFloor = db::freespace::kDownloadFloor;      // left free on the disk
};

int storedMaxMegabytes();
void storeMaxMegabytes(int megabytes);
// The limits as the user set them.
Limits loadLimits();

struct Usage {
    qint64 bytes = 0;      // of every file under the folder, those still unnamed too
    qint64 available = -1; // free on its disk; -1 unknown
};
// Any thread, never the GUI thread: it reads the folder and the disk.
Usage measure(const QString& folder);

// Empty while the fetch may go on (bytes counted from baseline, what the folder held before);
// otherwise why not, for the user (Russian).
QString overLimit(const Usage& now, qint64 baseline, const Limits& limits);

} // namespace priorfetch
