/*
 * Sends a list of files to one node and folds the outcome of each into one result and one error
 * text. sendStudy hands a DICOMweb node to DicomWebClient and any other to sendFiles, which
 * describes the files, passes them to storeFiles and counts outcomes in a callback. The result is
 * true only when the failure count is zero.
 */
#include "pacs/PacsClient.h"
#include "pacs/DicomWebClient.h"

#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/StoreSender.h"
#include "pacs/internal/send.h"

#include <QFileInfo>

#include <vector>

namespace pacs {

using namespace internal;

bool PacsClient::sendStudy(const ServerEntry& server, const Config& config, const QStringList& filePaths,
                           QString* error, std::function<void(int, int)> progress)
{
    if (server.isDicomWeb())
        return DicomWebClient::sendStudy(server, filePaths, error, std::move(progress));
    std::function<void(const SendProgress&)> report;
    // report stays empty when progress is empty: a lambda around an empty std::function would look
    // callable and throw when called.
    if (progress)
        report = [&progress](const SendProgress& p) { progress(p.processed, p.total); };
    return sendFiles(server, config, filePaths, error, report);
}

namespace internal {

bool sendFiles(const ServerEntry& server, const Config& config, const QStringList& filePaths, QString* error,
               const std::function<void(const SendProgress&)>& progress)
{
    if (filePaths.isEmpty()) {
        setError(error, QStringLiteral("Нет файлов для отправки"));
        return false;
    }
    // Meta headers only, behind the nesting guard: each file is then offered in the syntax it is
    // stored in, beside uncompressed, and goes as stored where the node takes that syntax.
    const std::vector<OutgoingFile> files = describeStoredFiles(filePaths);
    const int total = int(filePaths.size());
    int sent = 0;
    int failed = 0;
    QStringList reasons;
    constexpr int kReasonsShown = 10;
    auto afterEach = [&](int index, const StoreOutcome& outcome) {
        if (outcome.delivered()) {
            ++sent;
        } else {
            ++failed;
            // Reasons stop at ten to keep the message readable, while failed goes on counting.
            if (reasons.size() < kReasonsShown)
                reasons << QStringLiteral("%1: %2").arg(QFileInfo(filePaths.at(index)).fileName(), outcome.why);
        }
        if (progress)
            progress(SendProgress{index + 1, total, sent, failed});
        return true;
    };
    QString openError;
    int firstUnsent = total;
    if (!storeFiles(server, config, files, MoveOrigin{}, afterEach, &openError, &firstUnsent)) {
        // No file had an outcome, so the text of storeFiles stands alone, without counts.
        if (sent + failed == 0) {
            setError(error, openError);
            return false;
        }
        // With 10 files and firstUnsent 7, the 3 files from index 7 on count as failed under one
        // shared reason.
        failed += total - firstUnsent;
        reasons << QStringLiteral("остальные файлы: %1").arg(openError);
    }
    if (failed > 0) {
        QString text = QStringLiteral("Отправлено %1 из %2 — не удалось отправить %3 файлов:\n%4")
                           .arg(sent)
                           .arg(total)
                           .arg(failed)
                           .arg(reasons.join(QLatin1Char('\n')));
        // 12 refused files give ten reasons and a last line for the other 2.
        if (failed > reasons.size() && reasons.size() == kReasonsShown)
            text += QStringLiteral("\n… и ещё %1").arg(failed - kReasonsShown);
        setError(error, text);
        return false;
    }
    return true;
}

} // namespace internal

} // namespace pacs
