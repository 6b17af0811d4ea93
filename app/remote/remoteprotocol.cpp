#include "remote/remoteprotocol.h"

#include "db/Database.h"
#include "db/StudyRow.h"
#include "dicom/privatefiles.h"
#include "dicom/DicomFile.h"
#include "pacs/StudyResult.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace remoteproto {

int readIndex(const QJsonObject& request, const QString& member)
{
    const QJsonValue v = request.value(member);
    if (!v.isDouble())
        return -1;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < -1 || d > 2147483647.0)
        return -1;
    return int(d);
}

qint64 readOffset(const QJsonObject& request)
{
    const QJsonValue v = request.value(QStringLiteral("offset"));
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > 9.0e15)
        return -1; // outside any copy: the transfer starts at 0
    return qint64(d);
}

qint64 startOffset(qint64 asked, qint64 size)
{
    return asked < 0 || asked > size ? 0 : asked;
}

QJsonObject studyObject(const db::StudyRow& row)
{
    return QJsonObject{{QStringLiteral("uid"), row.studyInstanceUid},
                       {QStringLiteral("patientName"), row.patientName},
                       {QStringLiteral("patientId"), row.patientId},
                       {QStringLiteral("studyDate"), row.studyDate},
                       {QStringLiteral("studyDescription"), row.studyDescription},
                       {QStringLiteral("modalities"), row.modalities},
                       {QStringLiteral("seriesCount"), row.seriesCount},
                       {QStringLiteral("instanceCount"), row.instanceCount}};
}

QJsonObject studiesPage(const db::Database& archive, const QJsonObject& request)
{
    const qint64 asked = readOffset(request);
    const int offset = int(qBound(qint64(0), asked, qint64(std::numeric_limits<int>::max())));
    const QJsonValue limitValue = request.value(QStringLiteral("limit"));
    const double l = limitValue.toDouble(-1);
    const int limit = limitValue.isDouble() && l >= 1 && l <= kStudiesPerPage ? int(l) : kStudiesPerPage;
    int total = 0;
    QString error;
    const QList<db::StudyRow> rows = archive.studiesPage(offset, limit, &total, &error);
    if (!error.isEmpty())
        return errorObject(QStringLiteral("не удалось прочитать список исследований: %1").arg(error));
    QJsonArray studies;
    for (const db::StudyRow& row : rows)
        studies.append(studyObject(row));
    // Long texts make a page too large: keep the share that fits by the average size until it
    // does; each round drops at least one study.
    for (qsizetype bytes = QJsonDocument(studies).toJson(QJsonDocument::Compact).size();
         bytes > kStudyPageBytes && studies.size() > 1;
         bytes = QJsonDocument(studies).toJson(QJsonDocument::Compact).size()) {
        const qsizetype keep = qMax<qsizetype>(1, studies.size() * kStudyPageBytes / bytes);
        while (studies.size() > keep)
            studies.removeLast();
    }
    const qint64 next = qint64(offset) + studies.size();
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("studies")},
                       {QStringLiteral("studies"), studies},
                       {QStringLiteral("offset"), offset},
                       {QStringLiteral("total"), total},
                       {QStringLiteral("more"), next < total}};
}

QJsonObject resultObject(const pacs::StudyResult& r)
{
    return QJsonObject{{QStringLiteral("uid"), r.studyInstanceUid},
                       {QStringLiteral("patientName"), r.patientName},
                       {QStringLiteral("patientId"), r.patientId},
                       {QStringLiteral("studyDate"), r.studyDate},
                       {QStringLiteral("studyDescription"), r.studyDescription},
                       {QStringLiteral("modalities"), r.modalitiesInStudy},
                       {QStringLiteral("numberOfSeries"), r.numberOfSeries},
                       {QStringLiteral("numberOfInstances"), r.numberOfInstances}};
}

QJsonObject errorObject(const QString& message)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), message}};
}

QString transferCacheRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("remote_transfer_cache"));
}

QString pacsDownloadsRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("pacs_downloads"));
}

namespace {
QString fileSha256(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}
} // namespace

TransferCopy prepareTransferCopy(const QString& storedFile, const QString& studyFolder, int index)
{
    TransferCopy out;
    const QFileInfo stored(storedFile);
    if (!stored.isFile()) {
        out.error = QStringLiteral("файл не найден");
        return out;
    }
    const QByteArray identity = stored.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(stored.size()) + '\n'
        + QByteArray::number(stored.lastModified().toMSecsSinceEpoch());
    const QString stamp = QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
    const QString name = QStringLiteral("%1-%2.dcm").arg(index).arg(stamp);
    QDir folder(studyFolder);
    if (!dicom::privatefiles::makePrivateFolder(QFileInfo(studyFolder).absolutePath())
        || !dicom::privatefiles::makePrivateFolder(studyFolder)) {
        out.error = QStringLiteral("не удалось создать папку %1").arg(studyFolder);
        return out;
    }
    const QString target = folder.filePath(name);
    const QString hashFile = target + QStringLiteral(".sha256");
    if (QFileInfo::exists(target)) {
        QFile h(hashFile);
        if (h.open(QIODevice::ReadOnly))
            out.sha256 = QString::fromLatin1(h.readAll().trimmed());
        if (out.sha256.size() != 64)
            out.sha256 = fileSha256(target);
        out.path = target;
        out.size = QFileInfo(target).size();
        return out;
    }
    const QString temporary = target + QStringLiteral(".part-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QFile::remove(temporary);
    QString error;
    if (!dicom::DicomFile::recompressJpegLsLossless(storedFile, temporary, &error)) {
        QFile::remove(temporary);
        out.error = error.isEmpty() ? QStringLiteral("неизвестная ошибка") : error;
        return out;
    }
    // A plain copy takes the stored file's mode, which may be an older version's 0644 (best
    // effort: the folder is private already).
    QFile::setPermissions(temporary, dicom::privatefiles::kFileMode);
    const QString digest = fileSha256(temporary);
    QFile h(hashFile + QStringLiteral(".part"));
    if (digest.isEmpty() || !h.open(QIODevice::WriteOnly) || !h.setPermissions(dicom::privatefiles::kFileMode)
        || h.write(digest.toLatin1()) != 64 || !h.flush()) {
        QFile::remove(temporary);
        out.error = QStringLiteral("не удалось записать копию");
        return out;
    }
    h.close();
    // The checksum first: a copy that exists always has its own beside it.
    QFile::remove(hashFile);
    QFile::rename(hashFile + QStringLiteral(".part"), hashFile);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        if (!QFileInfo::exists(target)) { // another requester's copy may have won the race
            out.error = QStringLiteral("не удалось переименовать копию");
            return out;
        }
    }
    out.path = target;
    out.size = QFileInfo(target).size();
    out.sha256 = digest;
    return out;
}

int removeOldFolders(const QString& root, qint64 maxAgeMs, const QDateTime& now,
                     const std::function<bool(const QString&)>& keep)
{
    int removed = 0;
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue; // never follow a link out of our own folder
        if (entry.lastModified().msecsTo(now) < maxAgeMs)
            continue;
        if (keep && keep(entry.fileName()))
            continue;
        // A folder that cannot be removed is left for the next round.
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace remoteproto
