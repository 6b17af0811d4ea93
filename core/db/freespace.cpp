#include "db/freespace.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace db::freespace {

bool enough(qint64 available, qint64 needed, qint64 reserve)
{
    return available >= 0 && needed >= 0 && needed <= available - reserve;
}

qint64 available(const QString& path)
{
    QFileInfo at(path);
    // A download's folder is made as it starts: the disk is the one of its nearest parent.
    for (int up = 0; up < 64 && !at.exists(); ++up) {
        const QString parent = at.absolutePath();
        if (parent == at.absoluteFilePath())
            break;
        at = QFileInfo(parent);
    }
    QStorageInfo storage(at.absoluteFilePath());
    storage.refresh();
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

} // namespace db::freespace
