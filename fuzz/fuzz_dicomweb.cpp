// The web client's readers of answers. The first byte chooses: even, a multipart retrieve answer
// whose first line is its Content-Type and the rest its body, fed in chunks of (byte / 2 + 1)
// bytes; odd, a QIDO-RS answer read as studies, series and instances.

#include "FuzzSupport.h"

#include "pacs/internal/MultipartReader.h"
#include "pacs/internal/QidoJson.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzzsupport::folder().isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1) {
        QString error;
        QList<pacs::StudyResult> studies;
        (void)pacs::internal::parseQidoStudies(input, &studies, &error);
        QList<pacs::SeriesResult> series;
        (void)pacs::internal::parseQidoSeries(input, &series, &error);
        QList<pacs::internal::InstanceListing> instances;
        (void)pacs::internal::parseQidoInstances(input, &instances, &error);
        return 0;
    }
    // Small limits, so that every one of them is met within the inputs' length.
    pacs::internal::MultipartLimits limits;
    limits.maxTotalBytes = 48 * 1024;
    limits.maxPartBytes = 16 * 1024;
    limits.maxHeaderBytes = 512;
    limits.maxParts = 64;
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray type = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);
    const qsizetype chunk = data[0] / 2 + 1;
    pacs::internal::MultipartReader reader(QString::fromLatin1(type), fuzzsupport::folder().path(), limits);
    qint64 written = 0;
    reader.setPartHandler([&written](const pacs::internal::MultipartPart& part) { written += part.size; });
    bool ok = true;
    for (qsizetype at = 0; at < body.size() && ok; at += chunk)
        ok = reader.feed(body.mid(at, chunk));
    if (ok && reader.finish()) {
        // Every part's bytes came from the body.
        if (written > body.size())
            std::abort();
        for (const pacs::internal::MultipartPart& part : reader.parts())
            if (!QFile::remove(part.path))
                std::abort();
    }
    return 0;
}
