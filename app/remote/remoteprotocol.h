#pragma once
// The host's half of the request protocol as pure functions: reading requests, building replies,
// the transfer copies and the clean-up of the folders remote work leaves behind.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace db {
class Database;
struct StudyRow;
}
namespace pacs {
struct StudyResult;
}

namespace remoteproto {

constexpr qint64 kChunkSize = 1048576;

// "index" or "serverIndex": −1 when missing or not a whole number.
int readIndex(const QJsonObject& request, const QString& member);
// "offset": 0 when missing, cut to whole bytes.
qint64 readOffset(const QJsonObject& request);
// The position a transfer starts at: the asked offset when it lies within the copy, else 0.
qint64 startOffset(qint64 asked, qint64 size);

QJsonObject studyObject(const db::StudyRow& row);

// Studies of one "listStudies" answer at most, whatever the viewer asks for.
constexpr int kStudiesPerPage = 2000;
// Bytes of study objects in one answer at most: half the viewer's 1 MiB frame limit, so that
// long names and the envelope still fit.
constexpr int kStudyPageBytes = 512 * 1024;

// One page of the archive's study list for a "listStudies" request: from its "offset" (0 when
// missing or invalid), at most its "limit" studies (kStudiesPerPage when missing or out of range)
// and at most kStudyPageBytes of them, but always one when any is left. The answer carries
// "offset", "total" and "more", so that a viewer asks on until "more" is false. Reads only the
// page from the archive; an archive that cannot be read gives an error answer.
QJsonObject studiesPage(const db::Database& archive, const QJsonObject& request);
QJsonObject resultObject(const pacs::StudyResult& result);
QJsonObject errorObject(const QString& message);

// The per-user folders remote work writes to.
QString transferCacheRoot();
QString pacsDownloadsRoot();

struct TransferCopy {
    QString path;      // empty on failure
    qint64 size = 0;
    QString sha256;    // hex of the copy's bytes
    QString error;
};

// The transfer copy of one stored file in the study's cache folder, made once: named by the
// index and by the stored file's path, size and modification time, so that a changed archive
// never serves another file's copy; written under a temporary name and renamed, so that a crash
// leaves no truncated copy. Runs on a pool thread.
TransferCopy prepareTransferCopy(const QString& storedFile, const QString& studyFolder, int index);

// Removes the subfolders of root last modified maxAgeMs or more before now, except those keep
// names. Returns how many went.
int removeOldFolders(const QString& root, qint64 maxAgeMs, const QDateTime& now,
                     const std::function<bool(const QString& name)>& keep = {});

} // namespace remoteproto
