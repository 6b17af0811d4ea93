#pragma once

#include "pacs/Config.h"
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

// The workstation's DICOM network client. Every operation is synchronous, opens its own
// association to one node, and closes it before returning. Failures come back as false (or an
// empty list) plus a text in *error when error is not null; error is untouched on success.
// A DICOMweb node is served by DicomWebClient instead: getStudy then retrieves by WADO-RS, and
// testConnection searches for one study.
class PacsClient {
public:
    PacsClient() = delete;

    // C-ECHO.
    static bool testConnection(const ServerEntry& server, const Config& config, QString* error);

    // C-FIND at study level; matches in arrival order. A failure midway keeps what arrived and
    // sets *error, so callers treat a non-empty error as failure of that node. A set cancelFlag
    // ends the search (a C-FIND with a C-CANCEL after the next match) with the cancel text in *error.
    static QList<StudyResult> findStudies(const ServerEntry& server, const Config& config,
                                          const StudyFilter& filter, QString* error,
                                          std::atomic_bool* cancelFlag = nullptr);
    // C-FIND at series level; sorted by series number.
    static QList<SeriesResult> findSeries(const ServerEntry& server, const Config& config,
                                          const QString& studyInstanceUid, QString* error);

    // SOP Classes in Study, as the node answers a STUDY-level C-FIND; empty when it does not say.
    static QStringList studySopClasses(const ServerEntry& server, const Config& config,
                                       const QString& studyInstanceUid, QString* error = nullptr);

    // C-MOVE of the study (or of the given series) to our move destination. The instances
    // arrive through the storage listener. True only when the node reports every sub-operation
    // completed and at least one instance delivered.
    static bool moveStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                          QString* error, const QStringList& seriesInstanceUids = {},
                          std::atomic_bool* cancelFlag = nullptr);

    // C-GET into outputFolder; onFileStored runs on the calling thread once per file written. A
    // DICOMweb node's files are announced at the end unless announceAsStored (see DicomWebClient).
    // True only when every instance was written and the node reports no failed sub-operation.
    static bool getStudy(const ServerEntry& server, const Config& config, const QString& studyInstanceUid,
                         const QString& outputFolder, int* receivedCount, QString* error,
                         std::function<void(const QString&)> onFileStored = {},
                         const QStringList& seriesInstanceUids = {}, std::atomic_bool* cancelFlag = nullptr,
                         bool announceAsStored = false);

    // C-STORE of every file over one association; progress(done, total) after each file.
    static bool sendStudy(const ServerEntry& server, const Config& config, const QStringList& filePaths,
                          QString* error, std::function<void(int, int)> progress = {});

};

} // namespace pacs
