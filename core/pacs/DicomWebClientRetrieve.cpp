#include "pacs/DicomWebClient.h"

#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/MultipartReader.h"
#include "pacs/internal/WebClientKnobs.h"
#include "pacs/internal/WebSteps.h"
#include "pacs/internal/WebTransport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace pacs {

using namespace internal;

namespace {

// One answer of a retrieve: a series (or the whole study), streamed into a folder of its own so
// that answers read in parallel never share a file name.
struct Answer {
    QString label;
    QString refused; // why a finished part was refused, when one was
    std::unique_ptr<QTemporaryDir> folder; // removed with every file in it unless kept
    std::unique_ptr<MultipartReader> reader;
    WebExchange exchange;
};

bool isDicomFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(132);
    return head.size() == 132 && head.mid(128, 4) == "DICM";
}

QString notDicomText(int part, const QString& contentType)
{
    return QStringLiteral("часть %1 ответа не DICOM-файл (%2)")
        .arg(part)
        .arg(contentType.isEmpty() ? QStringLiteral("тип не указан") : contentType);
}

// Files of one retrieve, every answer together: each costs a file and a record held to the end,
// so a host sending tiny parts without end is cut.
struct PartBudget {
    int count = 0;
    int limit = 0;
};

// announce, when set, is told of each part as soon as it is whole and found to be a DICOM file.
void prepare(Answer& a, const MultipartLimits& limits, const std::function<void(const QString&)>& announce,
             PartBudget& budget)
{
    WebExchange& ex = a.exchange;
    // Files as the node stores them: no transcoding on the way.
    ex.headers << qMakePair(QByteArray("Accept"), QByteArray("multipart/related; type=\"application/dicom\"; transfer-syntax=*"));
    ex.onStart = [&a, limits, announce, &budget](int status, const QByteArray& contentType, QString* why) {
        if (status == 204) {
            *why = QStringLiteral("на узле нет объектов");
            return false;
        }
        a.reader = std::make_unique<MultipartReader>(QString::fromLatin1(contentType), a.folder->path(), limits);
        a.reader->setPartHandler([&a, announce, &budget](const MultipartPart& part) {
            if (!a.refused.isEmpty())
                return;
            if (++budget.count > budget.limit) {
                a.refused = QStringLiteral("сервер прислал больше %1 объектов — скачивание прервано").arg(budget.limit);
                return;
            }
            if (!announce)
                return;
            if (isDicomFile(part.path))
                announce(part.path);
            else
                a.refused = notDicomText(int(a.reader->parts().size()), part.contentType);
        });
        if (a.reader->failed()) {
            *why = a.reader->error();
            return false;
        }
        return true;
    };
    ex.onData = [&a](const char* data, qint64 size, QString* why) {
        const bool fed = a.reader->feed(data, size);
        if (!a.refused.isEmpty()) {
            *why = a.refused;
            return false;
        }
        if (fed)
            return true;
        *why = a.reader->error();
        return false;
    };
    ex.bodyComplete = [&a](const char*, qint64) { return a.reader && a.reader->closed(); };
    ex.onFinish = [&a](QString* why) {
        if (!a.reader) {
            *why = QStringLiteral("сервер не прислал ни одного объекта");
            return false;
        }
        const bool closed = a.reader->finish();
        if (!a.refused.isEmpty()) {
            *why = a.refused;
            return false;
        }
        if (!closed) {
            *why = a.reader->error();
            return false;
        }
        if (a.reader->parts().isEmpty()) {
            *why = QStringLiteral("в ответе нет ни одного объекта");
            return false;
        }
        int n = 0;
        for (const MultipartPart& part : a.reader->parts()) {
            ++n;
            if (!isDicomFile(part.path)) {
                *why = notDicomText(n, part.contentType);
                return false;
            }
        }
        return true;
    };
}

} // namespace

bool DicomWebClient::retrieveStudy(const ServerEntry& server, const QString& studyInstanceUid,
                                   const QString& outputFolder, int* receivedCount, QString* error,
                                   std::function<void(const QString&)> onFileStored,
                                   const QStringList& seriesInstanceUids, std::atomic_bool* cancelFlag,
                                   bool announceAsStored)
{
    if (receivedCount)
        *receivedCount = 0;
    // Parts told of as they arrive (the caller undoes what it did with them on a failure), or all
    // at the end.
    int announced = 0;
    std::function<void(const QString&)> announce;
    if (announceAsStored && onFileStored) {
        announce = [&](const QString& path) {
            ++announced;
            onFileStored(path);
        };
    }
    const WebClientKnobs knobs = webClientKnobs();
    WebTransport transport(server, cancelFlag);
    QString why;
    if (!transport.checkBaseUrl(&why)) {
        setWebError(error, webFailure(WebOperation::Wado, server, why));
        return false;
    }
    if (outputFolder.isEmpty() || !QDir().mkpath(outputFolder)) {
        setWebError(error, webFailure(WebOperation::Wado, server, QStringLiteral("не удалось создать папку %1").arg(outputFolder)));
        return false;
    }

    // The series are asked for one by one, several at a time; a node that answers but cannot
    // list them sends the study in one answer. A node that cannot be reached, or refuses us,
    // would refuse the retrieve as well.
    QStringList series = seriesInstanceUids;
    if (series.isEmpty()) {
        QList<SeriesResult> found;
        int status = 0;
        bool cut = false;
        const bool listed = searchSeries(transport, server, studyInstanceUid, &found, &why, &status, &cut);
        if (transport.cancelled()) {
            setWebError(error, QString::fromUtf8(kCancelled));
            return false;
        }
        if (!listed && (cut || status == 0 || status == 401 || status == 403)) {
            setWebError(error, webFailure(WebOperation::Wado, server, why));
            return false;
        }
        for (const SeriesResult& s : std::as_const(found))
            series << s.seriesInstanceUid;
    }

    std::vector<std::unique_ptr<Answer>> answers;
    PartBudget budget;
    budget.limit = std::max(1, knobs.maxRetrieveParts);
    auto addAnswer = [&](const QString& label, const QString& relative) {
        auto a = std::make_unique<Answer>();
        a->label = label;
        a->folder = std::make_unique<QTemporaryDir>(QDir(outputFolder).filePath(QStringLiteral("wado-XXXXXX")));
        a->exchange.url = transport.url(server.web.wadoPath, relative);
        prepare(*a, knobs.multipart, announce, budget);
        const bool ok = a->folder->isValid();
        answers.push_back(std::move(a));
        return ok;
    };
    bool foldersMade = true;
    if (series.isEmpty()) {
        foldersMade = addAnswer(QStringLiteral("исследование %1").arg(studyInstanceUid),
                                QStringLiteral("/studies/%1").arg(studyInstanceUid));
    } else {
        for (const QString& uid : std::as_const(series))
            foldersMade = addAnswer(QStringLiteral("серия %1").arg(uid),
                                    QStringLiteral("/studies/%1/series/%2").arg(studyInstanceUid, uid))
                          && foldersMade;
    }
    if (!foldersMade) {
        setWebError(error, webFailure(WebOperation::Wado, server, QStringLiteral("не удалось создать папку в %1").arg(outputFolder)));
        return false;
    }

    QList<WebExchange*> exchanges;
    for (auto& a : answers)
        exchanges << &a->exchange;
    int failed = -1;
    if (!transport.run(exchanges, knobs.retrieveParallel, &failed)) {
        // Leaving this scope removes every file and folder the answers wrote.
        const Answer& a = *answers[size_t(failed)];
        if (transport.cancelled())
            setWebError(error, QString::fromUtf8(kCancelled));
        else
            setWebError(error, webFailure(WebOperation::Wado, server, QStringLiteral("%1: %2").arg(a.label, a.exchange.error)));
        return false;
    }

    QStringList files;
    for (auto& a : answers) {
        a->folder->setAutoRemove(false);
        for (const MultipartPart& part : a->reader->parts())
            files << part.path;
    }
    if (receivedCount)
        *receivedCount = int(files.size());
    if (onFileStored && !announce) {
        for (const QString& path : std::as_const(files))
            onFileStored(path);
    }
    return true;
}

} // namespace pacs
