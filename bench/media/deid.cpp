// De-identified copies of a folder through the export's own path (anonymised DICOM, both options
// on, spread over the work lane's threads), and the same files one thread alone.
#include "media.h"

#include "dicom/Deidentification.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "output/exportjob.h"
#include "support/ArchiveRows.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace mediabench {

int deidentification(const QStringList& args)
{
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_media deid <folder of DICOM files>\n");
        return 1;
    }
    dicom::registerCodecs();
    QStringList files;
    QDirIterator it(args.first(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (dicom::DicomFile::looksLikeDicom(f))
            files << f;
    }
    exportjob::Source source;
    source.instances = testsupport::archiveRows(files);
    const int n = int(source.instances.size());
    if (n == 0) {
        std::fprintf(stderr, "deid: no DICOM files in %s\n", qPrintable(args.first()));
        return 1;
    }
    source.overlay.seriesDescription = QStringLiteral("Серия");

    QTemporaryDir out;
    exportjob::Settings settings;
    settings.folder = out.path();
    settings.format = exportjob::Format::Dicom;
    settings.frame.annotations = exportframe::Annotations::Basic;
    settings.deid.retainTemporal = true;
    settings.deid.cleanDescriptors = true;
    QElapsedTimer timer;
    timer.start();
    const exportjob::Outcome outcome = exportjob::run(settings, {source}, nullptr, {});
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (outcome.files != n) {
        std::fprintf(stderr, "deid: wrote %d of %d files: %s\n", outcome.files, n, qPrintable(outcome.errors.value(0)));
        return 1;
    }
    std::printf("deid_rate: %.0f files/s (%d files, %d threads)\n", n / seconds, n, QThread::idealThreadCount());

    QTemporaryDir single;
    const dicom::deid::Export run = dicom::deid::newExport(settings.deid);
    timer.restart();
    for (int i = 0; i < n; ++i) {
        QString error;
        if (!dicom::deid::deidentifyFile(run, source.instances[i].filePath,
                                         single.filePath(QStringLiteral("%1.dcm").arg(i)), &error)) {
            std::fprintf(stderr, "deid: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("deid_rate_one_thread: %.0f files/s\n", n / (timer.nsecsElapsed() / 1e9));
    return 0;
}

} // namespace mediabench
