// Writes the seed corpus of the fuzz targets at run time, next to the sample files the script
// copies: fixture files (a series slice, a multi-frame file, nested sequences) into <files>, and
// the data set of every file in <files> as a peer would send it (selector byte + bare data set,
// implicit and explicit VR little endian) into <datasets>, and hostile inputs the readers once
// let through (fragments and values that made the toolkit reserve 4 GiB, a deflated flood of
// toolkit warnings) into both; with a third folder, curve-state files (a valid one, and a
// thousand zig-zag points with one more past the limit) into <states>; with a fourth, answers of a
// web archive (multipart retrieves carrying a fixture file, QIDO-RS searches) into <web>.

#include "support/DicomBytes.h"
#include "dicom/glue/toolkit.h"
#include "support/DicomFixtures.h"
#include "core/pacs/QidoSamples.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/ReadingObjectFiles.h"
#include "dicom/SegmentationFiles.h"
#include "dicom/dicom.h"
#include "mpr/CurvedMprState.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <cstdio>
#include <vector>

namespace {

using testsupport::deflatedFileStart;
using testsupport::le16;
using testsupport::le32;
using testsupport::rawDeflate;
using testsupport::writeBytes;

void writeNested(const QString& path, int depth)
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.customize = [depth](DcmDataset& ds, int) {
        DcmItem* item = &ds;
        for (int level = 0; level < depth; ++level) {
            DcmItem* next = nullptr;
            item->findOrCreateSequenceItem(DCM_ReferencedImageSequence, next, -2);
            if (next == nullptr)
                return;
            next->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3");
            item = next;
        }
    };
    fixtures::writeSingle(path, plan);
}

bool writeDataSet(const QString& source, const QString& target, E_TransferSyntax xfer, char selector)
{
    DcmFileFormat file;
    if (!dicom::loadFile(file, source, false))
        return false;
    DcmDataset* ds = file.getDataset();
    if (ds->chooseRepresentation(xfer, nullptr).bad() || !ds->canWriteXfer(xfer))
        return false;
    ds->transferInit();
    const Uint32 length = ds->calcElementLength(xfer, EET_ExplicitLength);
    if (length == 0 || length > (8u << 20))
        return false;
    std::vector<char> buffer(length + 1024);
    DcmOutputBufferStream out(buffer.data(), offile_off_t(buffer.size()));
    const OFCondition status = ds->write(out, xfer, EET_ExplicitLength, nullptr);
    ds->transferEnd();
    if (status.bad())
        return false;
    void* bytes = nullptr;
    offile_off_t written = 0;
    out.flushBuffer(bytes, written);
    QFile f(target);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(&selector, 1);
    f.write(static_cast<const char*>(bytes), qint64(written));
    return true;
}

int writeStates(const QDir& states)
{
    curvedmprstate::State valid;
    valid.points = {{0.0, 0.0, 10.0}, {4.5, -2.0, 30.0}, {0.0, 1.0, 50.0}};
    valid.params.widthMm = 80.0;
    valid.params.thicknessMm = 5.0;
    MprViewportWidget::SerializableMeasurement ruler;
    ruler.points = {QPointF(10.0, 20.0), QPointF(40.0, 25.0)};
    valid.measurements = {ruler};
    render::FusionVolumeGeometry grid;
    grid.width = 50;
    grid.height = 40;
    grid.depth = 70;
    grid.spacing[0] = 0.7;
    grid.spacing[1] = 0.9;
    grid.spacing[2] = 1.25;
    valid.volume = grid;
    int written = writeBytes(states.filePath(QStringLiteral("valid.json")), curvedmprstate::serialize(valid));
    // Compact, so that a thousand points stay within the runs' input length.
    for (const int count : {curvedmprstate::kMaxEntries, curvedmprstate::kMaxEntries + 1}) {
        curvedmprstate::State zigzag;
        for (int i = 0; i < count; ++i)
            zigzag.points.append({i % 2 ? 13.0 : -13.0, (i % 3 - 1) * 10.0, 5.0 + 60.0 * i / count});
        const QByteArray bytes = QJsonDocument::fromJson(curvedmprstate::serialize(zigzag)).toJson(QJsonDocument::Compact);
        written += writeBytes(states.filePath(QStringLiteral("zigzag_%1.json").arg(count)), bytes);
    }
    return written;
}

// Encapsulated Pixel Data whose one fragment claims nearly 4 GiB and holds 16 bytes.
QByteArray hugeFragment()
{
    return le16(0x7FE0) + le16(0x0010) + "OB" + QByteArray(2, '\0') + le32(0xFFFFFFFFu) + le16(0xFFFE) + le16(0xE000)
           + le32(0) + le16(0xFFFE) + le16(0xE000) + le32(0xFFFFFFF0u) + QByteArray(16, '\0');
}

int writeHostile(const QDir& files, const QDir& datasets)
{
    int written = writeBytes(files.filePath(QStringLiteral("hostile_deflated_fragment.dcm")),
                      deflatedFileStart() + rawDeflate(hugeFragment()));
    written += writeBytes(files.filePath(QStringLiteral("hostile_deflated_zeros.dcm")),
                   deflatedFileStart() + rawDeflate(QByteArray(1 << 20, '\0')));
    written += writeBytes(datasets.filePath(QStringLiteral("hostile_fragment.explicit")), QByteArray(1, '\1') + hugeFragment());
    // Implicit VR: a private value that opens like a sequence and breaks off as one, then an
    // element claiming nearly 4 GiB that the toolkit reaches by reading the value whole.
    const QByteArray opensLikeOne = le16(0xFFFE) + le16(0xE000) + le32(0) + le16(0x0008) + le16(0x0008) + le32(0);
    written += writeBytes(datasets.filePath(QStringLiteral("hostile_private_guess.implicit")),
                   QByteArray(1, '\0') + le16(0x0009) + le16(0x1001) + le32(quint32(opensLikeOne.size())) + opensLikeOne
                       + le16(0x0011) + le16(0x1011) + le32(0xFFFFFFF0u) + QByteArray(16, 'x'));
    return written;
}

// JPEG 2000: the fixture slice and frames re-encoded by GDCM, the slice again under the
// high-throughput syntax UID (its loader binds the fragments anew), and the bare codestream of a
// 64 x 64 slice, which the pixel target hands to the decoder directly.
int writeJ2k(const QDir& files)
{
    int written = 0;
    for (const char* name : {"fixture_slice", "fixture_frames"}) {
        const QString source = files.filePath(QStringLiteral("%1.dcm").arg(QLatin1String(name)));
        const QString target = files.filePath(QStringLiteral("%1_j2k.dcm").arg(QLatin1String(name)));
        if (QProcess::execute(QStringLiteral("gdcmconv"), {QStringLiteral("--j2k"), source, target}) == 0)
            ++written;
    }
    DcmFileFormat file;
    if (file.loadFile(files.filePath(QStringLiteral("fixture_slice_j2k.dcm")).toLocal8Bit().constData()).good()) {
        file.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, dicom::kHtj2kLosslessUid);
        if (file.saveFile(files.filePath(QStringLiteral("fixture_slice_htj2k.dcm")).toLocal8Bit().constData(),
                          EXS_JPEG2000LosslessOnly, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                          EWM_dontUpdateMeta).good())
            ++written;
    }
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.rows = plan.columns = 64;
    plan.pixel = [](int x, int y, int) { return (x * 37 + y * 11) % 900 - 300; };
    const QString slice = files.filePath(QStringLiteral("slice64.dcm"));
    const QString encoded = files.filePath(QStringLiteral("slice64_j2k.dcm"));
    fixtures::writeSingle(slice, plan);
    DcmFileFormat j2k;
    DcmElement* pixels = nullptr;
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* fragment = nullptr;
    Uint8* bytes = nullptr;
    if (QProcess::execute(QStringLiteral("gdcmconv"), {QStringLiteral("--j2k"), slice, encoded}) == 0
        && j2k.loadFile(encoded.toLocal8Bit().constData()).good()
        && j2k.getDataset()->findAndGetElement(DCM_PixelData, pixels).good()
        && static_cast<DcmPixelData*>(pixels)->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence).good()
        && sequence->getItem(fragment, 1).good() && fragment->getUint8Array(bytes).good() && bytes)
        written += writeBytes(files.filePath(QStringLiteral("codestream64.j2c")),
                              QByteArray(reinterpret_cast<const char*>(bytes), int(fragment->getLength())));
    QFile::remove(slice);
    QFile::remove(encoded);
    return written;
}

// Selector byte (even: multipart, with chunk size byte / 2 + 1; odd: QIDO-RS), then the answer.
int writeWeb(const QDir& web, const QString& slicePath)
{
    QFile slice(slicePath);
    const QByteArray dicomBytes = slice.open(QIODevice::ReadOnly) ? slice.read(6000) : QByteArray("DICM");
    const QByteArray seeds[] = {
        QByteArray("\x0e") + "multipart/related; type=\"application/dicom\"; boundary=b0undary\n"
            + "preamble\r\n--b0undary\r\nContent-Type: application/dicom\r\n\r\n" + dicomBytes
            + "\r\n--b0undary\r\nContent-Type: application/dicom\r\n\r\n\r\n--b0undary--\r\nepilogue",
        QByteArray(1, '\0') + "Multipart/Related; boundary=\"a b:c\"\n--a b:c \nContent-Type: application/dicom;\n"
            + " transfer-syntax=*\n\n" + dicomBytes.left(300) + "\n--a b:c--",
        QByteArray("\x01") + qidosamples::studies(),
        QByteArray("\x01") + qidosamples::series(),
        QByteArray("\x01") + qidosamples::instances(),
    };
    int written = 0;
    for (const QByteArray& seed : seeds) {
        QFile out(web.filePath(QStringLiteral("answer_%1").arg(written)));
        if (out.open(QIODevice::WriteOnly) && out.write(seed) == seed.size())
            ++written;
    }
    return written;
}

// The built-in protocols, all of them and one alone.
int writeHanging(const QDir& folder)
{
    const QList<dicom::hanging::Protocol> all = dicom::hanging::defaultProtocols();
    return int(dicom::hanging::writeProtocols(folder.filePath(QStringLiteral("defaults.json")), all))
        + int(dicom::hanging::writeProtocols(folder.filePath(QStringLiteral("one.json")), all.mid(0, 1)));
}

} // namespace

// Reading objects as the program writes them (a measurement report of every kind of region, a
// key object selection) and a scanner's dose report, for the structured-report readers.
int writeReadingObjects(const QDir& files)
{
    using namespace dicom::reading;
    const QString source = files.filePath(QStringLiteral("fixture_slice.dcm"));
    ImageRef image;
    image.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    image.sopInstanceUid = fixtures::newUid();
    image.seriesInstanceUid = fixtures::newUid();
    NewObject object;
    object.studySourcePath = source;
    object.seriesInstanceUid = fixtures::newUid();
    object.sopInstanceUid = fixtures::newUid();
    object.author = QStringLiteral("Seed^Reader");
    object.predecessor = image;
    MeasurementReport report;
    const Shape shapes[] = {Shape::Line, Shape::Angle, Shape::Cobb, Shape::Ellipse, Shape::Polygon, Shape::Point,
                            Shape::Circle};
    const QList<QPointF> points = {{1, 1}, {5, 2}, {3, 6}, {1, 1}};
    for (const Shape shape : shapes) {
        Measurement m;
        m.shape = shape;
        m.image = image;
        const int count = shape == Shape::Point ? 1 : shape == Shape::Line || shape == Shape::Circle ? 2
                          : shape == Shape::Angle                                                    ? 3
                                                                                                     : 4;
        m.points = points.mid(0, count);
        if (shape == Shape::Ellipse || shape == Shape::Cobb)
            m.points[3] = QPointF(7, 3);
        m.values = {{codes::length(), 4.5, codes::millimetre()}, {codes::mean(), -3, codes::hounsfield()}};
        report.measurements.append(m);
    }
    Measurement line3d;
    line3d.frameOfReferenceUid = fixtures::newUid();
    line3d.points3d = {QVector3D(1, 2, 3), QVector3D(4, 5, 6)};
    report.measurements.append(line3d);
    int written = writeMeasurementReport(report, object, files.filePath(QStringLiteral("reading_report.dcm")), nullptr);
    KeyObjectSelection selection;
    selection.description = QStringLiteral("seed");
    selection.images = {image};
    object.sopInstanceUid = fixtures::newUid();
    written += writeKeyObjectSelection(selection, object, files.filePath(QStringLiteral("reading_keys.dcm")), nullptr);
    written += !fixtures::writeDoseReport(files.filePath(QStringLiteral("reading_dose.dcm")), 4, "12.5").isEmpty();
    return written;
}

// A segmentation as the program writes it, of two segments on the three frames of the fixture
// multi-frame file (so its sources name frames).
bool writeSegmentationSeed(const QDir& files, const fixtures::SeriesPlan& plan)
{
    using namespace dicom::seg;
    Segmentation seg;
    seg.grid.columns = plan.columns;
    seg.grid.rows = plan.rows;
    seg.grid.rowSpacing = plan.rowSpacing;
    seg.grid.columnSpacing = plan.columnSpacing;
    for (int k = 0; k < plan.slices; ++k) {
        GridPlane plane;
        plane.position[2] = k * plan.sliceSpacing;
        plane.sourcePath = files.filePath(QStringLiteral("fixture_frames.dcm"));
        plane.sourceFrameIndex = k;
        seg.grid.planes.push_back(plane);
    }
    Segment segment;
    segment.label = QStringLiteral("seed");
    seg.addSegment(segment);
    seg.addSegment(segment);
    for (int i = 0; i < plan.columns * plan.rows; i += 3) {
        seg.editableMask(0, i % plan.slices).setBit(i);
        seg.editableMask(1, 1).setBit(i / 2);
    }
    dicom::reading::NewObject object;
    object.studySourcePath = files.filePath(QStringLiteral("fixture_slice.dcm"));
    object.seriesInstanceUid = fixtures::newUid();
    object.sopInstanceUid = fixtures::newUid();
    object.author = QStringLiteral("Seed^Reader");
    QString error;
    if (!writeSegmentation(seg, object, files.filePath(QStringLiteral("segmentation_ours.dcm")), &error)) {
        std::fprintf(stderr, "fuzz seeds: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// The relay's inputs: a selector byte (even: an upgrade request; odd: a client's frame stream, the
// second byte choosing how it is cut into reads) and the bytes a tunnel end sends.
int writeRelay(const QDir& dir)
{
    const QByteArray request = "GET /tunnel?id=host-1.a_b&token=" + QByteArray(64, 'a')
        + " HTTP/1.1\r\nHost: relay\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const auto masked = [](quint8 first, const QByteArray& payload) {
        QByteArray f;
        f.append(char(first));
        const int n = int(payload.size());
        if (n < 126) {
            f.append(char(0x80 | n));
        } else {
            f.append(char(0x80 | 126));
            f.append(char(n >> 8));
            f.append(char(n));
        }
        const char key[4] = {0x12, 0x34, 0x56, 0x78};
        f.append(key, 4);
        for (int i = 0; i < n; ++i)
            f.append(char(payload.at(i) ^ key[i & 3]));
        return f;
    };
    const QByteArray stream = masked(0x82, "greeting") + masked(0x02, QByteArray(300, 'x')) + masked(0x89, "ping")
        + masked(0x00, "middle") + masked(0x80, "end") + masked(0x81, "text") + masked(0x8A, "pong")
        + masked(0x88, QByteArray("\x03\xe8", 2));
    QByteArray giant("\x82\xff\x00\x00\x00\x00\x40\x00\x00\x00\x01\x02\x03\x04", 14);
    const QList<QPair<QString, QByteArray>> seeds{
        {QStringLiteral("upgrade"), QByteArray(1, '\0') + request},
        {QStringLiteral("upgrade_then_frames"), QByteArray(1, '\0') + request + stream},
        {QStringLiteral("stream_whole"), QByteArray("\x01\x00", 2) + stream},
        {QStringLiteral("stream_bytewise"), QByteArray("\x01\x01", 2) + stream},
        {QStringLiteral("stream_giant"), QByteArray("\x01\x07", 2) + giant},
    };
    int written = 0;
    for (const auto& [name, bytes] : seeds)
        written += writeBytes(dir.filePath(name), bytes) ? 1 : 0;
    return written;
}

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 7) {
        std::fprintf(stderr, "usage: fuzz_seeds <files folder> <datasets folder> [<states folder> [<web folder> "
                             "[<hanging protocols folder> [<relay folder>]]]]\n");
        return 2;
    }
    dicom::registerCodecs();
    const QDir files(QString::fromLocal8Bit(argv[1]));
    const QDir datasets(QString::fromLocal8Bit(argv[2]));
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    fixtures::writeSingle(files.filePath(QStringLiteral("fixture_slice.dcm")), plan);
    plan.slices = 3;
    fixtures::writeMultiFrame(files.filePath(QStringLiteral("fixture_frames.dcm")), plan, true);
    writeNested(files.filePath(QStringLiteral("fixture_nested.dcm")), 12);
    const int j2k = writeJ2k(files);
    if (writeReadingObjects(files) != 3 || !writeSegmentationSeed(files, plan))
        return 1;

    int written = 0;
    for (const QString& name : files.entryList(QDir::Files)) {
        const QString source = files.filePath(name);
        written += writeDataSet(source, datasets.filePath(name + QStringLiteral(".implicit")),
                                EXS_LittleEndianImplicit, 0);
        written += writeDataSet(source, datasets.filePath(name + QStringLiteral(".explicit")),
                                EXS_LittleEndianExplicit, 1);
    }
    const int hostile = writeHostile(files, datasets);
    std::printf("fuzz seeds: %d data sets, %d hostile inputs, %d JPEG 2000 inputs\n", written, hostile, j2k);
    if (argc >= 4 && writeStates(QDir(QString::fromLocal8Bit(argv[3]))) != 3)
        return 1;
    if (argc >= 5 && writeWeb(QDir(QString::fromLocal8Bit(argv[4])), files.filePath(QStringLiteral("fixture_slice.dcm"))) != 5)
        return 1;
    if (argc >= 6 && writeHanging(QDir(QString::fromLocal8Bit(argv[5]))) != 2)
        return 1;
    if (argc == 7 && writeRelay(QDir(QString::fromLocal8Bit(argv[6]))) != 5)
        return 1;
    return written > 0 ? 0 : 1;
}
