#pragma once

#include "pacs/SeriesResult.h"
#include "pacs/ServerEntry.h"
#include "pacs/StudyFilter.h"
#include "pacs/StudyResult.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace pacs {

// The workstation's DICOMweb client (QIDO-RS, WADO-RS, STOW-RS) for nodes of kind DicomWeb.
// Every operation is synchronous and runs its own network requests on the calling thread (which
// must be a worker thread: it spins a local event loop); PacsClient hands DICOMweb nodes here.
// Failures come back as false (or an empty list) plus a text in *error when error is not null.
class DicomWebClient {
public:
    DicomWebClient() = delete;

    // The C-ECHO check's equivalent: a QIDO-RS search asking for one study.
    static bool echo(const ServerEntry& server, QString* error);

    // QIDO-RS, paged with limit/offset until complete. A set cancelFlag ends the search at any
    // moment, mid-answer too, with an empty list and the cancel text in *error.
    static QList<StudyResult> findStudies(const ServerEntry& server, const StudyFilter& filter, QString* error,
                                          std::atomic_bool* cancelFlag = nullptr);
    static QList<SeriesResult> findSeries(const ServerEntry& server, const QString& studyInstanceUid, QString* error);

    // WADO-RS of the study (or of the given series), several series in parallel, each answer
    // streamed into files of outputFolder. Files are announced through onFileStored only once
    // every answer is complete; on failure or cancel nothing is announced and nothing is left.
    // With announceAsStored each file is announced as soon as it is whole, so that its import
    // overlaps the transfer; on failure every file is still removed, and the caller undoes what
    // it did with the ones announced.
    static bool retrieveStudy(const ServerEntry& server, const QString& studyInstanceUid, const QString& outputFolder,
                              int* receivedCount, QString* error, std::function<void(const QString&)> onFileStored = {},
                              const QStringList& seriesInstanceUids = {}, std::atomic_bool* cancelFlag = nullptr,
                              bool announceAsStored = false);

    // STOW-RS in batches; progress(done, total) after each batch.
    static bool sendStudy(const ServerEntry& server, const QStringList& filePaths, QString* error,
                          std::function<void(int, int)> progress = {});
};

} // namespace pacs
