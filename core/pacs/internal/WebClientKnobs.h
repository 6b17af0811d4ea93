#pragma once
// Sizes and limits of the DICOMweb client. The program keeps the defaults; tests make them small
// to reach a limit without moving gigabytes. Internal to core/pacs.

#include "pacs/internal/MultipartReader.h"
#include "pacs/internal/QidoJson.h"

namespace pacs::internal {

struct WebClientKnobs {
    int qidoPageSize = 1000;         // results asked for per QIDO-RS request
    int maxStudies = 100000;         // a search finding more is refused, not held in memory
    int maxSeries = 10000;           // series of one study
    // One search, all its pages together: the records it keeps, the requests it makes and its
    // time. Past any of them the search ends with what it found and says why.
    qint64 maxSearchBytes = qint64(64) << 20;
    int maxSearchPages = 1000;
    int searchSeconds = 300;
    int retrieveParallel = 4;        // series answers streamed at once
    int maxRetrieveParts = 200000;   // files of one retrieve, all its answers together
    int stowBatchFiles = 50;         // files per STOW-RS request
    qint64 stowBatchBytes = qint64(256) << 20;
    MultipartLimits multipart;       // per WADO-RS answer
    QidoLimits qido;                 // per QIDO-RS page
};

// Read when an operation starts; set only before operations run (tests).
inline WebClientKnobs& webClientKnobs()
{
    static WebClientKnobs knobs;
    return knobs;
}

} // namespace pacs::internal
