// Stitching radiographs: the overlap search of one pair of 2500 x 3000 images, the composition of
// three, the save of the stitched series (write, read back, import) and the longest stall of the
// GUI thread while the window searches three images.
#include "BenchMachine.h"
#include "analysis/Stitching.h"
#include "analysis/StitchingWindow.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"
#include "render/SliceRenderer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int kWidth = 2500, kHeight = 3000;

bool writeRadiographs(const QString& folder)
{
    QDir().mkpath(folder);
    const int width = kWidth + 100, height = 3 * kHeight;
    QRandomGenerator rng(47);
    const int cw = width / 8 + 2;
    std::vector<uchar> coarse(size_t(cw) * size_t(height / 8 + 2));
    for (uchar& v : coarse)
        v = uchar(rng.bounded(200));
    QImage picture(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.scanLine(y)[x] = uchar(coarse[size_t(y / 8) * size_t(cw) + size_t(x / 8)] + rng.bounded(50));
    const QList<QRect> crops{QRect(50, 0, kWidth, kHeight), QRect(20, kHeight - 400, kWidth, kHeight),
                             QRect(37, 2 * kHeight - 750, kWidth, kHeight)};
    char uid[100];
    for (int i = 0; i < crops.size(); ++i) {
        const QImage image = picture.copy(crops[i]);
        DcmFileFormat file;
        DcmDataset& ds = *file.getDataset();
        ds.putAndInsertString(DCM_SOPClassUID, UID_DigitalXRayImageStorageForPresentation);
        ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds.putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
        ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.47.1");
        ds.putAndInsertString(DCM_PatientID, "BENCH");
        ds.putAndInsertString(DCM_Modality, "DX");
        ds.putAndInsertString(DCM_PixelSpacing, "0.143\\0.143");
        ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds.putAndInsertUint16(DCM_Rows, Uint16(image.height()));
        ds.putAndInsertUint16(DCM_Columns, Uint16(image.width()));
        ds.putAndInsertUint16(DCM_BitsAllocated, 8);
        ds.putAndInsertUint16(DCM_BitsStored, 8);
        ds.putAndInsertUint16(DCM_HighBit, 7);
        ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds.putAndInsertString(DCM_WindowCenter, "127.5");
        ds.putAndInsertString(DCM_WindowWidth, "256");
        std::vector<Uint8> bytes;
        for (int y = 0; y < image.height(); ++y)
            bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
        ds.putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
        const QString path = folder + QStringLiteral("/radiograph%1.dcm").arg(i + 1);
        if (file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
            return false;
    }
    return true;
}

double ms(const QElapsedTimer& clock) { return clock.nsecsElapsed() / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userData;
    qputenv("XDG_DATA_HOME", userData.path().toLocal8Bit()); // the stitched files go here
    QApplication app(argc, argv);
    dicom::registerCodecs();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of radiographs> (three 2500 x 3000 images are written there when it "
                             "holds none)\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QStringList files = QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        if (!writeRadiographs(folder)) {
            std::fprintf(stderr, "cannot write radiographs into %s\n", argv[1]);
            return 1;
        }
        files = QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
    }
    QList<launch::StitchingInput> inputs;
    QList<QImage> images;
    for (const QString& name : files) {
        const QString path = folder + QLatin1Char('/') + name;
        const auto summary = dicom::DicomFile::readSummary(path);
        inputs.append({path, 0, name, summary ? summary->pixelSpacingX : 0.0, summary ? summary->pixelSpacingY : 0.0});
        images.append(render::SliceRenderer::render(path, 0).image.convertToFormat(QImage::Format_Grayscale8));
    }
    if (images.size() < 2 || images[0].isNull() || images[1].isNull()) {
        std::fprintf(stderr, "need two readable radiographs in %s\n", argv[1]);
        return 1;
    }

    double best = 1e30;
    QPoint found;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        found = analysis::stitch::findOverlap(images[0], images[1]);
        best = std::min(best, ms(clock));
    }
    std::printf("pair: %dx%d, offset (%d, %d)\n", images[0].width(), images[0].height(), found.x(), found.y());
    std::printf("find_overlap: %.1f ms\n", best);

    QList<QPoint> offsets;
    for (int i = 1; i < images.size(); ++i)
        offsets.append(analysis::stitch::findOverlap(images[i - 1], images[i]));
    best = 1e30;
    QImage composite;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        composite = analysis::stitch::composeStitched(images, offsets);
        best = std::min(best, ms(clock));
    }
    std::printf("composite: %dx%d\n", composite.width(), composite.height());
    std::printf("compose: %.1f ms\n", best);

    QTemporaryDir archiveDir;
    db::Database archive;
    if (!archive.open(archiveDir.filePath(QStringLiteral("archive.db")))) {
        std::fprintf(stderr, "cannot open the archive\n");
        return 1;
    }
    auto* window = new StitchingWindow(inputs, &archive, QStringLiteral("1.2.826.0.1.3680043.2.1125.47.1"));
    window->show();
    QApplication::processEvents();

    // The GUI thread ticks every 2 ms; the longest gap between ticks is its longest stall.
    QSignalSpy aligned(window, &StitchingWindow::autoAlignFinished);
    QElapsedTimer tick;
    qint64 maxGap = 0;
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        maxGap = std::max(maxGap, tick.nsecsElapsed());
        tick.restart();
    });
    QElapsedTimer total;
    total.start();
    tick.start();
    timer.start();
    window->onAutoAlignClicked();
    maxGap = std::max(maxGap, tick.nsecsElapsed());
    tick.restart();
    aligned.wait(600000);
    timer.stop();
    std::printf("auto_align_total: %.0f ms\n", ms(total));
    std::printf("max_stall: %.1f ms\n", maxGap / 1e6);

    QSignalSpy saved(window, &StitchingWindow::stitchedSeriesSaved);
    best = 1e30;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        window->onSaveDicomClicked();
        best = std::min(best, ms(clock));
    }
    if (saved.count() != 3) {
        std::fprintf(stderr, "the stitched series was not saved\n");
        return 1;
    }
    std::printf("save_series: %.1f ms\n", best);
    delete window;
    dicom::unregisterCodecs();
    return 0;
}
