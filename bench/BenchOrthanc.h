#pragma once
// What the PACS benchmarks share: the study they move (a folder given by the user, or a written
// 500-instance 512 x 512 CT series) and an Orthanc of their own on loopback holding it, with our
// listener port as C-MOVE destination and a storescp for DCMTK's side of the comparison.
// Header only: every .cpp in bench/ is a program of its own.
#include "dicom/DicomFile.h"
#include "pacs/Config.h"
#include "pacs/ServerEntry.h"
#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace bench {

inline int countFiles(const QString& dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

inline void resetDir(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// "[folder] [--runs N]": the study folder (empty: written by prepareStudy) and the run count.
inline void parseSourceAndRuns(int argc, char** argv, QString* source, int* runs)
{
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--runs") && i + 1 < argc)
            *runs = qMax(1, QString::fromLocal8Bit(argv[++i]).toInt());
        else
            *source = a;
    }
}

struct BenchStudy {
    QString folder;
    QStringList files; // sorted
    QString studyUid;
};

// The files of `source` (one study), or, when it is empty, a 500-instance 512 x 512 CT series
// written to workDir/study. Empty files on failure.
inline BenchStudy prepareStudy(const QString& source, const QString& workDir)
{
    QString folder = source;
    if (folder.isEmpty()) {
        fixtures::SeriesPlan plan;
        plan.rows = 512;
        plan.columns = 512;
        plan.slices = 500;
        plan.windowCenter = 40;
        plan.windowWidth = 400;
        plan.pixel = [](int x, int y, int k) { return (x * 7 + y * 3 + k) % 2000 - 1000; };
        folder = QDir(workDir).filePath(QStringLiteral("study"));
        fixtures::writeSeries(folder, plan);
    }
    BenchStudy study;
    study.folder = folder;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        study.files << it.next();
    study.files.sort();
    if (!study.files.isEmpty()) {
        if (const auto summary = dicom::DicomFile::readSummary(study.files.first()))
            study.studyUid = summary->studyInstanceUid;
    }
    return study;
}

// A JPEG-LS lossless copy of the files in folder, as another study: patient kept, study,
// series and instance UIDs new. The new Study Instance UID; empty on failure.
inline QString writeJpegLsCopy(const QStringList& files, const QString& folder)
{
    DJLSEncoderRegistration::registerCodecs();
    QDir().mkpath(folder);
    const QString study = fixtures::newUid();
    QHash<QString, QString> series;
    for (const QString& path : files) {
        DcmFileFormat file;
        if (file.loadFile(path.toLocal8Bit().constData()).bad())
            return QString();
        DcmDataset* ds = file.getDataset();
        OFString oldSeries;
        ds->findAndGetOFString(DCM_SeriesInstanceUID, oldSeries);
        QString& newSeries = series[QString::fromLatin1(oldSeries.c_str())];
        if (newSeries.isEmpty())
            newSeries = fixtures::newUid();
        ds->putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
        ds->putAndInsertString(DCM_SeriesInstanceUID, newSeries.toLatin1().constData());
        ds->putAndInsertString(DCM_SOPInstanceUID, fixtures::newUid().toLatin1().constData());
        const DJLSRepresentationParameter lossless(2, OFTrue);
        if (ds->chooseRepresentation(EXS_JPEGLSLossless, &lossless).bad()
            || !ds->canWriteXfer(EXS_JPEGLSLossless))
            return QString();
        const QString out = QDir(folder).filePath(QFileInfo(path).fileName());
        if (file.saveFile(out.toLocal8Bit().constData(), EXS_JPEGLSLossless).bad())
            return QString();
    }
    return study;
}

// Every file of folder into Orthanc through its REST interface, which keeps them as they are
// (storescu would propose uncompressed syntaxes only and convert).
inline bool postFolder(const testsupport::OrthancPeer& orthanc, const QString& folder, QString* error)
{
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly) || orthanc.http("POST", QStringLiteral("/instances"), f.readAll()).status != 200) {
            *error = QStringLiteral("Orthanc did not take %1").arg(f.fileName());
            return false;
        }
    }
    return true;
}

// Orthanc holding the study; C-MOVE destinations "QWBENCH" (our listener, config.localPort) and
// "STORESCP" (DCMTK's storescp, receiving into scpFolder).
class BenchOrthanc {
public:
    testsupport::OrthancPeer orthanc;
    testsupport::StoreScpPeer storescp;
    pacs::Config config;
    pacs::ServerEntry server;
    QString scpFolder;

    // options: what Orthanc serves beyond DIMSE (its DICOMweb plugin, Basic authentication).
    bool start(const BenchStudy& study, const QString& workDir, QString* error,
               const testsupport::OrthancOptions& options = {})
    {
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        config.localAeTitle = QStringLiteral("QWBENCH");
        config.localPort = listenerPort;
        if (!orthanc.start({{QStringLiteral("qw"), config.localAeTitle, listenerPort}}, error, options))
            return false;
        QElapsedTimer load;
        load.start();
        if (!orthanc.storeFolder(study.folder, error)) {
            *error = QStringLiteral("loading Orthanc failed: %1").arg(*error);
            return false;
        }
        std::printf("orthanc_load: %.3f s\n", load.nsecsElapsed() / 1e9);
        const int held = orthanc.sopInstanceUids(study.studyUid).size();
        if (held != study.files.size())
            std::fprintf(stderr, "warning: Orthanc holds %d of %lld instances\n", held,
                         static_cast<long long>(study.files.size()));
        server = {};
        server.host = QStringLiteral("127.0.0.1");
        server.port = orthanc.dicomPort();
        server.aeTitle = orthanc.aeTitle();

        scpFolder = QDir(workDir).filePath(QStringLiteral("storescp-in"));
        QDir().mkpath(scpFolder);
        if (!storescp.start(scpFolder, QStringLiteral("STORESCP"), error, false))
            return false;
        // storescp was started on a port of its own choosing; tell Orthanc where it is.
        const int put = orthanc.http(
            "PUT", QStringLiteral("/modalities/scp"),
            QStringLiteral("{\"AET\":\"STORESCP\",\"Host\":\"127.0.0.1\",\"Port\":%1}").arg(storescp.port()).toUtf8())
                                        .status;
        if (put != 200) {
            *error = QStringLiteral("Orthanc did not take the storescp destination (HTTP %1)").arg(put);
            return false;
        }
        return true;
    }

    // movescu moving the study from Orthanc into storescp: seconds, or -1 when it failed or
    // delivered another number of files than `expected`.
    double moveWithDcmtk(const QString& studyUid, int expected) const
    {
        resetDir(scpFolder);
        QElapsedTimer timer;
        timer.start();
        QString out;
        const bool ok = testsupport::runDcmtkTool(
            QStringLiteral("movescu"),
            {QStringLiteral("-aet"), QStringLiteral("MOVESCU"), QStringLiteral("-aec"), orthanc.aeTitle(),
             QStringLiteral("-aem"), QStringLiteral("STORESCP"), QStringLiteral("-S"), QStringLiteral("-k"),
             QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
             QStringLiteral("StudyInstanceUID=%1").arg(studyUid), QStringLiteral("127.0.0.1"),
             QString::number(orthanc.dicomPort())},
            &out);
        const double s = timer.nsecsElapsed() / 1e9;
        if (!ok || countFiles(scpFolder) != expected) {
            std::fprintf(stderr, "movescu failed (%d files): %s\n", countFiles(scpFolder), qPrintable(out));
            return -1;
        }
        return s;
    }
};

} // namespace bench
