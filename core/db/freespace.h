#pragma once
// The free space every download leaves on the disk it writes to: the archive and the system need
// room too. Remote-study downloads and the fetch of a prior from a PACS node keep the same floor.

#include <QString>
#include <QtGlobal>

namespace db::freespace {

// Bytes a download leaves free on its disk.
constexpr qint64 kDownloadFloor = qint64(512) << 20;

// True when needed bytes fit into available ones and reserve bytes stay free; an unknown amount
// (available < 0) never fits.
bool enough(qint64 available, qint64 needed, qint64 reserve = kDownloadFloor);

// Bytes free for this user on the disk of path (a file or folder, which need not exist yet: its
// nearest existing parent is asked); -1 when that cannot be told.
qint64 available(const QString& path);

} // namespace db::freespace
