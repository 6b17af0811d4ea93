/*
 * The kept list is filled only by refresh(), which sets the protocols, the messages and the failed
 * flag from one load, so the three describe the same read. Saving and importing never edit that
 * list: they write the file and clear the loaded flag, and the next protocols() call reads it
 * back. Saving and exporting stop when the last read failed; importing looks only at its source.
 */
#include "viewer/HangingProtocolStore.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace dicom::hanging;

HangingProtocolStore::HangingProtocolStore(QString path)
    : filePath(std::move(path))
{
}

QString HangingProtocolStore::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("hanging-protocols.json"));
}

void HangingProtocolStore::refresh()
{
    const QFileInfo info(filePath);
    // A missing file never counts as unchanged and is loaded again. A failed read is kept like a
    // good one: failed() stays true until the file's time or size changes.
    if (loaded && info.exists() && info.lastModified() == seenTime && info.size() == seenSize)
        return;
    const ProtocolFileResult result = loadOrCreateProtocols(filePath);
    list = result.protocols;
    readProblems = result.errors;
    readFailed = !result.ok;
    loaded = true;
    // A second QFileInfo, because the load may have just created the file and info still holds
    // what it saw before.
    const QFileInfo written(filePath);
    seenTime = written.lastModified();
    seenSize = written.exists() ? written.size() : -1;
}

const QList<Protocol>& HangingProtocolStore::protocols()
{
    refresh();
    return list;
}

bool HangingProtocolStore::addFirst(const Protocol& protocol, QString* error)
{
    refresh();
    if (readFailed) {
        // Writing over a file we could not read would lose whatever the user had in it.
        if (error)
            *error = QStringLiteral("Файл протоколов раскладки не прочитан: %1").arg(readProblems.join(QStringLiteral("; ")));
        return false;
    }
    QList<Protocol> next = list;
    next.prepend(protocol);
    if (!writeProtocols(filePath, next, error))
        return false;
    loaded = false; // the next ask reads what was written, and remembers its time
    return true;
}

bool HangingProtocolStore::importFrom(const QString& source, QStringList* problems, QString* error)
{
    const ProtocolFileResult read = readProtocols(source);
    if (problems)
        *problems = read.errors;
    // first() below is reached only when there is a message; a failure without one gets the
    // general text.
    if (!read.ok || read.protocols.isEmpty()) {
        if (error)
            *error = read.ok || read.errors.isEmpty() ? QStringLiteral("В файле нет ни одного годного протокола раскладки.")
                                                      : read.errors.first();
        return false;
    }
    if (!writeProtocols(filePath, read.protocols, error))
        return false;
    loaded = false;
    return true;
}

bool HangingProtocolStore::exportTo(const QString& target, QString* error)
{
    refresh();
    if (readFailed) {
        if (error)
            *error = QStringLiteral("Файл протоколов раскладки не прочитан: %1").arg(readProblems.join(QStringLiteral("; ")));
        return false;
    }
    return writeProtocols(target, list, error);
}
