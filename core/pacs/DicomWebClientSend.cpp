/*
 * Uploads files to a DICOMweb server by STOW-RS as a series of POST requests. sendStudy rejects an
 * empty list or a bad base address first, then splits the list with batches and runs one exchange
 * per batch, using failedInstances to read the answer when the status is 202 or 409. The first
 * failure ends the call with its text in error; batches delivered before it are not taken back.
 */
#include "pacs/DicomWebClient.h"

#include "pacs/internal/QidoJson.h"
#include "pacs/internal/WebClientKnobs.h"
#include "pacs/internal/WebSteps.h"
#include "pacs/internal/WebTransport.h"
#include "pacs/internal/WebUploadBody.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace pacs {

using namespace internal;

namespace {

// Files per request: up to the count, or up to the byte size (a larger file goes alone).
QList<QStringList> batches(const QStringList& files, int maxFiles, qint64 maxBytes)
{
    QList<QStringList> out;
    QStringList current;
    qint64 bytes = 0;
    for (const QString& path : files) {
        const qint64 size = QFileInfo(path).size();
        // The batch is closed before the file that would break a limit. With limits of 3 files and
        // 100 bytes, sizes 60, 50, 40, 10 give [60] and [50, 40, 10]: 60 + 50 exceeds 100, while a
        // sum of exactly 100 still fits. The isEmpty test keeps an oversized first file from
        // producing an empty batch.
        if (!current.isEmpty() && (current.size() >= maxFiles || bytes + size > maxBytes)) {
            out << current;
            current.clear();
            bytes = 0;
        }
        current << path;
        bytes += size;
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

// The instances a STOW-RS answer lists as not stored (Failed SOP Sequence); -1 when the answer
// cannot be read.
int failedInstances(const QByteArray& json)
{
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError)
        return -1;
    QJsonObject ds = doc.object();
    if (doc.isArray() && !doc.array().isEmpty()) // some servers wrap the data set in an array
        ds = doc.array().first().toObject();
    // An empty object counts as unreadable too, so a 202 answered with {} is reported as
    // incomplete, not as zero failures.
    if (doc.isNull() || ds.isEmpty())
        return -1;
    // A missing tag or Value turns into an empty array, so a readable answer that lists no
    // failures gives 0.
    return int(ds.value(QLatin1String("00081198")).toObject().value(QLatin1String("Value")).toArray().size());
}

} // namespace

bool DicomWebClient::sendStudy(const ServerEntry& server, const QStringList& filePaths, QString* error,
                               std::function<void(int, int)> progress)
{
    const WebClientKnobs knobs = webClientKnobs();
    if (filePaths.isEmpty()) {
        setWebError(error, QStringLiteral("Нет файлов для отправки"));
        return false;
    }
    WebTransport transport(server);
    QString why;
    if (!transport.checkBaseUrl(&why)) {
        setWebError(error, webFailure(WebOperation::Stow, server, why));
        return false;
    }
    const int total = int(filePaths.size());
    int done = 0;
    for (const QStringList& batch : batches(filePaths, std::max(1, knobs.stowBatchFiles), knobs.stowBatchBytes)) {
        // Id128 gives 32 hex digits without braces or hyphens; each request gets its own boundary.
        const QByteArray boundary = "qw-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        WebUploadBody body(batch, boundary);
        if (!body.prepare(&why)) {
            setWebError(error, webFailure(WebOperation::Stow, server, why));
            return false;
        }
        WebExchange ex;
        ex.method = "POST";
        ex.url = transport.url(server.web.stowPath, QStringLiteral("/studies"));
        ex.headers << qMakePair(QByteArray("Content-Type"), body.contentType())
                   << qMakePair(QByteArray("Accept"), QByteArray("application/dicom+json"));
        ex.body = &body;
        // The scanner keeps its state inside the lambda between chunks, hence mutable; each
        // request starts a new one.
        ex.bodyComplete = [scanner = JsonEndScanner()](const char* data, qint64 size) mutable {
            return scanner.feed(data, size);
        };
        const bool sent = transport.run(ex);
        // 202: stored in part; 409: nothing stored. Either names the failures in its answer.
        if ((sent && ex.status == 202) || ex.status == 409) {
            const int failed = failedInstances(ex.collected);
            QString why;
            if (failed > 0)
                why = QStringLiteral("сервер не принял %1 из %2 объектов (HTTP %3)").arg(failed).arg(batch.size()).arg(ex.status);
            else if (ex.status == 202 && failed < 0)
                why = QStringLiteral("сервер принял не все объекты (HTTP 202)");
            if (!why.isEmpty()) {
                setWebError(error, webFailure(WebOperation::Stow, server, why));
                return false;
            }
        }
        // Tested after the answer is read, so that a 409 listing failures is reported with their
        // count instead of ex.error.
        if (!sent) {
            setWebError(error, webFailure(WebOperation::Stow, server, ex.error));
            return false;
        }
        // Progress moves by whole batches: 250 files in batches of 100 report 100, 200, 250.
        done += int(batch.size());
        if (progress)
            progress(done, total);
    }
    return true;
}

} // namespace pacs
