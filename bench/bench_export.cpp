// Image export of one series: H.264 MP4 (read back complete), JPEG pictures and anonymised DICOM
// copies, each written to a fresh temporary folder.
// Usage: bench_export <folder holding one series>   (bench/make_ct_series writes a 512 x 512 CT one)
#include "BenchMachine.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "output/exportjob.h"
#include "support/ArchiveRows.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Packets of the video stream: one per frame for the encoder's output.
int videoPackets(const QString& path)
{
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return -1;
    int count = 0;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
        : -1;
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && av_read_frame(format, packet) >= 0) {
        count += packet->stream_index == index ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return count;
}

double timed(const exportjob::Settings& settings, const exportjob::Source& source, int expectedFiles)
{
    QElapsedTimer timer;
    timer.start();
    const exportjob::Outcome outcome = exportjob::run(settings, {source}, nullptr, {});
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (outcome.files != expectedFiles) {
        std::fprintf(stderr, "export wrote %d of %d files: %s\n", outcome.files, expectedFiles,
                     qPrintable(outcome.errors.value(0)));
        return -1.0;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    // Captions are painted with fonts; a GUI application gives the painter its default font.
    QApplication app(argc, argv);
    dicom::registerCodecs();
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of one series>\n", argv[0]);
        return 2;
    }
    QStringList files;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (dicom::DicomFile::looksLikeDicom(f))
            files << f;
    }
    exportjob::Source source;
    source.instances = testsupport::archiveRows(files); // instance-number order, as a panel holds them
    if (source.instances.isEmpty()) {
        std::fprintf(stderr, "no series in %s\n", argv[1]);
        return 1;
    }
    const int n = int(source.instances.size());
    source.overlay.patientName = QStringLiteral("Иванов^Пётр");
    source.overlay.patientId = QStringLiteral("P0001");
    source.overlay.studyDescription = QStringLiteral("КТ грудной клетки");
    source.overlay.seriesDescription = QStringLiteral("Грудь 1 мм");
    source.windowCenter = 40;
    source.windowWidth = 400;

    exportjob::Settings settings;
    settings.frame.annotations = exportframe::Annotations::Full;

    {
        QTemporaryDir out;
        settings.folder = out.path();
        settings.format = exportjob::Format::Mp4;
        settings.fps = 25;
        const double s = timed(settings, source, 1);
        const int frames = videoPackets(out.filePath(QStringLiteral("Грудь_1_мм.mp4")));
        if (s < 0 || frames != n) {
            std::fprintf(stderr, "mp4 holds %d of %d frames\n", frames, n);
            return 1;
        }
        std::printf("mp4: %.0f frames/s\n", n / s);
    }
    {
        QTemporaryDir out;
        settings.folder = out.path();
        settings.format = exportjob::Format::Jpeg;
        const double s = timed(settings, source, n);
        if (s < 0)
            return 1;
        std::printf("jpeg: %.0f images/s\n", n / s);
    }
    {
        QTemporaryDir out;
        settings.folder = out.path();
        settings.format = exportjob::Format::Dicom;
        settings.frame.annotations = exportframe::Annotations::Basic;
        const double s = timed(settings, source, n);
        if (s < 0)
            return 1;
        std::printf("dicom_anonymised: %.0f files/s\n", n / s);
    }
    return 0;
}
