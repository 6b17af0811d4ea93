// Segmentations and structure sets: ours read back equal and pass pydicom and dciodvfy; other
// tools' binary and fractional SEGs and structure sets read voxel for voxel; hostile files give
// what is sound and name the rest.
#include "ReadingStudy.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/SegmentationFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <cmath>

using namespace dicom::seg;
using readingtest::runTool;

namespace {

// Runs the Python reference script with the given arguments and returns the JSON object it prints.
// A non-zero exit gives an empty object with the script's stderr in *why, so callers test
// isEmpty() before they use the result. Output that does not parse as a JSON object comes back
// empty too, but then *why is left as it was.
QJsonObject reference(const QStringList& args, QString* why)
{
    const auto run = runTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_SEG_REFERENCE)} + args);
    if (run.exitCode != 0) {
        *why = QString::fromUtf8(run.err);
        return {};
    }
    return QJsonDocument::fromJson(run.out).object();
}

// Compares coordinate by coordinate with a tolerance of 1e-4 mm. That absorbs the rounding of
// decimal text in DICOM and JSON, yet is far below the plane spacings used here, so two
// neighbouring planes cannot both match one position.
bool samePosition(const double a[3], const QJsonArray& b)
{
    return std::abs(a[0] - b.at(0).toDouble()) < 1e-4 && std::abs(a[1] - b.at(1).toDouble()) < 1e-4
           && std::abs(a[2] - b.at(2).toDouble()) < 1e-4;
}

// Finds a plane by its position, not by its order, because the reference lists planes in an order
// of its own. Returns -1 when no plane lies there, and compareMasks then treats that plane as
// blank.
int planeOf(const Grid& grid, const QJsonArray& position)
{
    for (size_t k = 0; k < grid.planes.size(); ++k)
        if (samePosition(grid.planes[k].position, position))
            return int(k);
    return -1;
}

// Turns a DICOM segment number into the index used by seg.segments and by the outer level of
// seg.masks. Numbers start at 1 in these tests and indexes at 0, so the two must not be mixed.
// Returns -1 when no segment has the number.
int segmentIndex(const Segmentation& seg, int number)
{
    for (int s = 0; s < seg.segments.size(); ++s)
        if (seg.segments.at(s).number == number)
            return s;
    return -1;
}

// Same lookup by label, for structure sets, where the reference keys its regions by name. The
// first match wins, so labels have to be distinct for the result to mean anything.
int segmentIndex(const Segmentation& seg, const QString& label)
{
    for (int s = 0; s < seg.segments.size(); ++s)
        if (seg.segments.at(s).label == label)
            return s;
    return -1;
}

// Gives a mask's packed bits as hex, the form in which the reference reports them. A null mask
// becomes zero bytes of the same length, so "no mask" and "a mask without voxels" compare equal.
// For 143 pixels that is (143 + 7) / 8 = 18 bytes, or 36 hex digits.
QByteArray hexOf(const PlaneMaskPtr& mask, int pixels)
{
    if (!mask)
        return QByteArray((pixels + 7) / 8, '\0').toHex();
    const std::vector<uint8_t> bits = mask->whole(pixels).data;
    return QByteArray(reinterpret_cast<const char*>(bits.data()), int(bits.size())).toHex();
}

// Allows a difference of 2 in each channel, because a DICOM segmentation keeps its recommended
// display colour as CIELab and the way there and back rounds. Structure sets hold plain RGB, and
// their test compares colours exactly.
bool closeColour(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// Expected masks of the reference SEG ({number: [{position, values}]}) against ours, value for
// value; returns the expected volume in ml.
double compareMasks(const Segmentation& seg, const QJsonObject& segments, const QString& fractionalType, QString* why)
{
    // Sum of voxel weights between 0 and 1, built from the expected values and not from ours, so
    // that callers can hold it against volumeMl() as an independent figure.
    double voxels = 0.0;
    const int pixels = seg.grid.columns * seg.grid.rows;
    // Nothing beyond what is expected: as many masks with voxels as expected planes with any.
    int ours = 0, expectedPlanes = 0;
    for (const auto& planes : seg.masks)
        for (const PlaneMaskPtr& mask : planes)
            ours += mask && !mask->isEmpty() ? 1 : 0;
    // Counts a plane once, at its first non-zero value. Planes listed with zeros throughout are
    // left out, just as null and empty masks are left out of our count.
    for (auto it = segments.begin(); it != segments.end(); ++it)
        for (const QJsonValue& plane : it.value().toArray())
            for (const QJsonValue& v : plane[QStringLiteral("values")].toArray())
                if (v.toInt() != 0) {
                    ++expectedPlanes;
                    break;
                }
    // The loop below visits expected planes only, so a stray mask elsewhere would go unseen there.
    // Equal counts close that gap: once every expected plane with voxels has matched a mask of
    // ours, none can be left over.
    if (ours != expectedPlanes) {
        *why = QStringLiteral("%1 masks with voxels, expected %2").arg(ours).arg(expectedPlanes);
        // A volume cannot be negative, so -1 marks failure and callers check for >= 0 before
        // trusting the number.
        return -1;
    }
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        const int s = segmentIndex(seg, it.key().toInt());
        if (s < 0) {
            *why = QStringLiteral("segment %1 missing").arg(it.key());
            return -1;
        }
        for (const QJsonValue& plane : it.value().toArray()) {
            const int k = planeOf(seg.grid, plane[QStringLiteral("position")].toArray());
            const QJsonArray values = plane[QStringLiteral("values")].toArray();
            // An expected plane that our grid does not have gives a null mask, which reads as 0 at
            // every pixel. It therefore passes only when its expected values are all zero too.
            const PlaneMaskPtr mask = k >= 0 ? seg.masks[size_t(s)][size_t(k)] : nullptr;
            for (int i = 0; i < pixels; ++i) {
                const int expected = values.at(i).toInt();
                const int got = mask ? mask->at(i) : 0;
                if (got != expected) {
                    *why = QStringLiteral("segment %1 plane %2 pixel %3: %4, expected %5").arg(it.key()).arg(k).arg(i).arg(got).arg(expected);
                    return -1;
                }
                // Weight of one voxel by type. Occupancy counts in proportion, so 128 gives about
                // 0.502. Probability is cut at one half, so 128 gives 1 and 127 gives 0. Anything
                // else is binary on a 0 or 255 scale, and the integer division turns 255 into 1
                // and any smaller value into 0.
                voxels += fractionalType == QLatin1String("OCCUPANCY") ? expected / 255.0
                          : fractionalType == QLatin1String("PROBABILITY") ? (expected >= 128 ? 1 : 0)
                                                                           : expected / 255;
            }
        }
    }
    // Voxel count times mm³ per voxel, divided by 1000 because 1 ml is 1000 mm³.
    return voxels * seg.grid.voxelVolumeMm3() / 1000.0;
}

} // namespace

// Qt Test fixture around one small image series, written once and shared by the tests. Each test
// writes its own files into the temporary directory under names of its own, so none relies on
// output of another, and the directory goes away with the object.
class SegmentationFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Filled in by initTestCase and left unchanged afterwards. imageGrid() computes from it on
    // every call, so a later change would make the grid disagree with the files already on disk.
    fixtures::SeriesPlan plan;
    fixtures::WrittenSeries series;

    // The images' grid made from the plan, not read back: 13 x 11 pixels (143 bits a frame, so
    // frames start inside a byte), 0.7 x 0.9 mm, 1.25 mm apart, turned off the patient axes.
    Grid imageGrid() const
    {
        Grid grid;
        grid.columns = plan.columns;
        grid.rows = plan.rows;
        const double row[3] = {plan.rowDir.x, plan.rowDir.y, plan.rowDir.z};
        const double column[3] = {plan.colDir.x, plan.colDir.y, plan.colDir.z};
        std::copy(row, row + 3, grid.rowDirection);
        std::copy(column, column + 3, grid.columnDirection);
        grid.rowSpacing = plan.rowSpacing;
        grid.columnSpacing = plan.columnSpacing;
        double n[3];
        // The normal comes from the grid's directions, so both must be copied in before this call.
        // Stepping along it, not along a patient axis, is what puts the planes of a turned series
        // where its images are.
        grid.normal(n);
        for (int k = 0; k < plan.slices; ++k) {
            GridPlane plane;
            plane.position[0] = plan.origin.x + k * plan.sliceSpacing * n[0];
            plane.position[1] = plan.origin.y + k * plan.sliceSpacing * n[1];
            plane.position[2] = plan.origin.z + k * plan.sliceSpacing * n[2];
            // Ties plane k to the file of slice k. This needs series.files to be in slice order
            // along the normal; writesAndReadsBack later checks that the source read back for each
            // plane is that same file.
            plane.sourcePath = series.files.at(k);
            grid.planes.push_back(plane);
        }
        return grid;
    }

    // Describes a new DICOM object in the study of the first image. Each call makes fresh UIDs, so
    // a test that compares them afterwards must keep the returned object instead of calling again.
    // The Cyrillic description and author put non-ASCII text through the writer.
    dicom::reading::NewObject newObject() const
    {
        dicom::reading::NewObject o;
        o.studySourcePath = series.files.first();
        o.seriesInstanceUid = fixtures::newUid();
        o.seriesNumber = 901;
        o.seriesDescription = QStringLiteral("Сегментация печени");
        o.sopInstanceUid = fixtures::newUid();
        o.contentDateTime = QDateTime(QDate(2024, 1, 16), QTime(10, 20, 30));
        o.author = QStringLiteral("Иванов^Иван");
        return o;
    }

private slots:
    void initTestCase()
    {
        plan.rows = 11;
        plan.columns = 13;
        plan.slices = 4;
        // The row direction has unit length (0.64 + 0.36 = 1) and is perpendicular to the column
        // direction, as DICOM orientation requires. Neither the row direction nor the resulting
        // normal runs along a patient axis, so code that assumes axial slices would fail here.
        plan.rowDir = {0.8, 0.6, 0.0};
        plan.colDir = {0.0, 0.0, -1.0};
        plan.origin = {-30.0, 12.5, 80.0};
        plan.frameOfReferenceUid = fixtures::newUid();
        series = fixtures::writeSeries(dir.filePath(QStringLiteral("ct")), plan);
        // The tests index series.files by slice number, so the count is settled before any of them
        // runs.
        QCOMPARE(series.files.size(), plan.slices);
    }

    // Writes a segmentation with two segments and reads it back three ways: with our own reader,
    // with pydicom and with the dciodvfy checker. Our reader alone could not reveal a mistake that
    // writer and reader share. Source references to frames, larger frames and refused input
    // follow.
    void writesAndReadsBack()
    {
        Segmentation seg;
        seg.grid = imageGrid();
        seg.contentLabel = QStringLiteral("liver regions");
        Segment liver;
        liver.number = 1;
        liver.label = QStringLiteral("Печень");
        liver.colour = QColor(200, 120, 40);
        liver.category = {QStringLiteral("123037004"), QStringLiteral("SCT"), QStringLiteral("Anatomical Structure")};
        liver.type = {QStringLiteral("10200004"), QStringLiteral("SCT"), QStringLiteral("Liver")};
        // Colour and codes are left unset here on purpose of comparison: the colour read back must
        // be the default for segment number 2.
        Segment lesion;
        lesion.number = 2;
        lesion.label = QStringLiteral("Очаг");
        lesion.algorithmType = QStringLiteral("AUTOMATIC");
        lesion.algorithmName = QStringLiteral("Порог");
        seg.addSegment(liver);
        seg.addSegment(lesion);
        const int pixels = plan.columns * plan.rows;
        // Diagonal stripes that shift from plane to plane, so a mix-up of rows, columns or planes
        // changes the bits. Pixel 14 is row 1, column 1: on plane 0 the sum is 1 + 2 + 0 = 3 and
        // it is set, on plane 1 it is 4 and stays clear. Plane 2 gets nothing for this segment.
        for (int k : {0, 1, 3})
            for (int i = 0; i < pixels; ++i)
                if ((i % plan.columns + 2 * (i / plan.columns) + k) % 3 == 0)
                    seg.editableMask(0, k).setBit(i);
        // A solid block on plane 2, columns 4 to 12 and rows 2 to 8, which makes 9 x 7 = 63
        // pixels.
        for (int i = 0; i < pixels; ++i)
            if (i % plan.columns >= 4 && i / plan.columns >= 2 && i / plan.columns < 9)
                seg.editableMask(1, 2).setBit(i);
        seg.editableMask(1, 1); // empty: no frame for it
        // The stripes leave this pixel clear: 142 is row 10, column 12, and 12 + 20 + 3 = 35 is
        // not a multiple of 3. A writer or reader that lost the tail of the pixel data would thus
        // be noticed.
        seg.editableMask(0, 3).setBit(pixels - 1); // the very last bit of the last frame

        const dicom::reading::NewObject object = newObject();
        const QString path = dir.filePath(QStringLiteral("ours.dcm"));
        QString error;
        QVERIFY2(writeSegmentation(seg, object, path, &error), qPrintable(error));

        Segmentation read;
        QVERIFY2(readSegmentation(path, &read, &error), qPrintable(error));
        QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join('\n')));
        QCOMPARE(read.type, Segmentation::Type::Binary);
        QCOMPARE(read.sopInstanceUid, object.sopInstanceUid);
        QCOMPARE(read.seriesInstanceUid, object.seriesInstanceUid);
        // Content Label is a DICOM code string, which has no lower-case letters, so the label
        // given as "liver regions" comes back in capitals.
        QCOMPARE(read.contentLabel, QStringLiteral("LIVER REGIONS"));
        QCOMPARE(read.referencedSeriesUid, series.seriesUid);
        QCOMPARE(read.grid.frameOfReferenceUid, plan.frameOfReferenceUid);
        QCOMPARE(read.grid.columns, plan.columns);
        QCOMPARE(read.grid.rows, plan.rows);
        QCOMPARE(read.grid.rowSpacing, plan.rowSpacing);
        QCOMPARE(read.grid.columnSpacing, plan.columnSpacing);
        QCOMPARE(read.grid.effectivePlaneSpacing(), plan.sliceSpacing);
        // Directions and positions are compared with a tolerance because DICOM decimal strings
        // hold at most 16 characters and may drop the last digits of a double.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(std::abs(read.grid.rowDirection[i] - seg.grid.rowDirection[i]) < 1e-9);
            QVERIFY(std::abs(read.grid.columnDirection[i] - seg.grid.columnDirection[i]) < 1e-9);
        }
        // Sizes first, since the loop below indexes both grids with the same k.
        QCOMPARE(read.grid.planes.size(), seg.grid.planes.size());
        for (size_t k = 0; k < seg.grid.planes.size(); ++k) {
            for (int i = 0; i < 3; ++i)
                QVERIFY(std::abs(read.grid.planes[k].position[i] - seg.grid.planes[k].position[i]) < 1e-6);
            QCOMPARE(read.grid.planes[k].source, readingtest::refOf(series.files.at(int(k))));
            QCOMPARE(read.grid.planes[k].source.seriesInstanceUid, series.seriesUid);
        }
        QCOMPARE(read.segments.size(), 2);
        QCOMPARE(read.segments.at(0).label, liver.label);
        QVERIFY(read.segments.at(0).type.sameAs(liver.type) && read.segments.at(0).category.sameAs(liver.category));
        QVERIFY(closeColour(read.segments.at(0).colour, liver.colour));
        QVERIFY(closeColour(read.segments.at(1).colour, defaultSegmentColour(2)));
        QCOMPARE(read.segments.at(1).algorithmType, QStringLiteral("AUTOMATIC"));
        QCOMPARE(read.segments.at(1).algorithmName, lesion.algorithmName);
        for (int s = 0; s < 2; ++s) {
            for (size_t k = 0; k < seg.grid.planes.size(); ++k)
                QCOMPARE(hexOf(read.masks[size_t(s)][k], pixels), hexOf(seg.masks[size_t(s)][k], pixels));
            QVERIFY(std::abs(read.volumeMl(s) - seg.volumeMl(s)) < 1e-9);
        }
        // An empty mask gets no frame in the file, so reading has nothing to build and leaves the
        // pointer null. The hex comparison above cannot show this, as it treats null and empty
        // alike.
        QVERIFY(!read.masks[1][1]);

        // pydicom reads the same bits at the same positions.
        QString why;
        const QJsonObject other = reference({QStringLiteral("read-seg"), path}, &why);
        QVERIFY2(!other.isEmpty(), qPrintable(why));
        QCOMPARE(other[QStringLiteral("frames")].toInt(), 4); // liver on three planes, the lesion on one
        const QJsonObject segments = other[QStringLiteral("segments")].toObject();
        QCOMPARE(segments.size(), 2);
        for (int s = 0; s < 2; ++s) {
            const QJsonArray planes = segments[QString::number(s + 1)].toArray();
            // Counts the planes matched by position. Equality with planes.size() shows that
            // pydicom found no plane for this segment that we did not fill, and the total of four
            // frames above shows that it missed none.
            int compared = 0;
            for (size_t k = 0; k < seg.grid.planes.size(); ++k) {
                const PlaneMaskPtr& mask = seg.masks[size_t(s)][k];
                if (!mask || mask->isEmpty())
                    continue;
                for (const QJsonValue& plane : planes)
                    if (samePosition(seg.grid.planes[k].position, plane[QStringLiteral("position")].toArray())) {
                        QCOMPARE(plane[QStringLiteral("bits")].toString().toLatin1(), hexOf(mask, pixels));
                        ++compared;
                    }
            }
            QCOMPARE(compared, planes.size());
        }

        const QStringList errors = readingtest::dciodvfyErrors(path);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

        // On the frames of a multi-frame image, each frame is named as the source.
        const QString frames = fixtures::writeMultiFrame(dir.filePath(QStringLiteral("mf.dcm")), plan, true);
        Segmentation onFrames = seg;
        // The planes now share one file and differ only in the frame index. That index starts at 0
        // here while DICOM frame numbers start at 1, hence the int(k) + 1 in the expected
        // reference below.
        for (size_t k = 0; k < onFrames.grid.planes.size(); ++k) {
            onFrames.grid.planes[k].sourcePath = frames;
            onFrames.grid.planes[k].sourceFrameIndex = int(k);
        }
        const QString framesPath = dir.filePath(QStringLiteral("ours-frames.dcm"));
        QVERIFY2(writeSegmentation(onFrames, newObject(), framesPath, &error), qPrintable(error));
        QVERIFY2(readSegmentation(framesPath, &read, &error), qPrintable(error));
        for (size_t k = 0; k < read.grid.planes.size(); ++k)
            QCOMPARE(read.grid.planes[k].source, readingtest::refOf(frames, int(k) + 1));
        const QStringList frameErrors = readingtest::dciodvfyErrors(framesPath);
        QVERIFY2(frameErrors.isEmpty(), qPrintable(frameErrors.join('\n')));

        // Frames large enough that their pixels are read from the file frame by frame, each frame
        // starting inside a byte (303 x 221 pixels).
        Segmentation large;
        large.grid = imageGrid();
        // A frame of 303 x 221 = 66963 bits takes 8370 bytes and 3 bits, so the second frame
        // starts at bit 3 of a byte and later ones drift further.
        large.grid.columns = 303;
        large.grid.rows = 221;
        large.addSegment(liver);
        large.addSegment(lesion);
        const int largePixels = 303 * 221;
        // Sparse bits at uneven steps of 5 to 17 pixels. The first set pixel differs for all eight
        // masks (0, 3, 6, 9 for the first segment and 7, 10, 2, 5 for the second), so frames that
        // change places cannot compare equal.
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 4; ++k)
                for (int i = (s * 7 + k * 3) % 11; i < largePixels; i += 5 + (i % 13))
                    large.editableMask(s, k).setBit(i);
        const QString largePath = dir.filePath(QStringLiteral("ours-large.dcm"));
        QVERIFY2(writeSegmentation(large, newObject(), largePath, &error), qPrintable(error));
        // Eight frames of 66963 bits come to 66963 bytes, just over the 65536 tested here. Smaller
        // frames or fewer masks would drop the file below that size.
        QVERIFY(QFileInfo(largePath).size() > (1 << 16));
        QVERIFY2(readSegmentation(largePath, &read, &error), qPrintable(error));
        for (int s = 0; s < 2; ++s)
            for (size_t k = 0; k < 4; ++k)
                QVERIFY(hexOf(read.masks[size_t(s)][k], largePixels) == hexOf(large.masks[size_t(s)][k], largePixels));

        // Nothing to write, or nowhere to write it: a clear failure and no file.
        Segmentation empty;
        empty.grid = imageGrid();
        empty.addSegment(liver);
        const QString none = dir.filePath(QStringLiteral("none.dcm"));
        QVERIFY(!writeSegmentation(empty, object, none, &error));
        QVERIFY2(error.contains(QStringLiteral("нет ни одной области")), qPrintable(error));
        // The masks are kept and only the planes are removed, so the refusal must come from the
        // grid and not from a lack of voxels.
        Segmentation noGrid = seg;
        noGrid.grid.planes.clear();
        QVERIFY(!writeSegmentation(noGrid, object, none, &error));
        QVERIFY(!error.isEmpty());
        // Both failed calls were given this path, so one check covers them both.
        QVERIFY(!QFile::exists(none));
    }

    // Reads segmentations written by the reference script, which also reports as JSON what it put
    // in. That report is the truth to compare with, so our writer plays no part in this test.
    void readsOtherToolsSegmentations()
    {
        struct Case {
            QStringList args;
            Segmentation::Type type;
            QString fractionalType;
        };
        const Case cases[] = {
            {{QStringLiteral("--binary")}, Segmentation::Type::Binary, QString()},
            {{QStringLiteral("--occupancy")}, Segmentation::Type::Fractional, QStringLiteral("OCCUPANCY")},
            {{QStringLiteral("--probability"), QStringLiteral("--oblique")}, Segmentation::Type::Fractional,
             QStringLiteral("PROBABILITY")},
            {{QStringLiteral("--binary"), QStringLiteral("--oblique")}, Segmentation::Type::Binary, QString()},
        };
        int n = 0;
        for (const Case& c : cases) {
            const QString path = dir.filePath(QStringLiteral("other%1.dcm").arg(n++));
            QString why;
            const QJsonObject wrote = reference(QStringList{QStringLiteral("write-seg"), path} + c.args, &why);
            QVERIFY2(!wrote.isEmpty(), qPrintable(why));
            Segmentation read;
            QString error;
            QVERIFY2(readSegmentation(path, &read, &error), qPrintable(error));
            QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join('\n')));
            QCOMPARE(read.type, c.type);
            QCOMPARE(read.fractionalType, c.fractionalType);
            QCOMPARE(read.contentLabel, QStringLiteral("REFERENCE_SEG"));
            // Frames of 7 x 5 = 35 pixels do not fill whole bytes, so in the binary cases frames
            // after the first can start inside a byte.
            QCOMPARE(read.grid.columns, 7);
            QCOMPARE(read.grid.rows, 5);
            QCOMPARE(read.grid.rowSpacing, 0.7);
            QCOMPARE(read.grid.columnSpacing, 0.9);
            const QJsonArray planes = wrote[QStringLiteral("planes")].toArray();
            QCOMPARE(int(read.grid.planes.size()), planes.size());
            for (int k = 0; k < planes.size(); ++k)
                QVERIFY(samePosition(read.grid.planes[size_t(k)].position, planes.at(k).toArray()));
            for (int number : {1, 2}) {
                // Looked up by number, because the order of segments in the list is not what is
                // being tested.
                const int s = segmentIndex(read, number);
                QVERIFY(s >= 0);
                QCOMPARE(read.segments.at(s).label, wrote[QStringLiteral("labels")][QString::number(number)].toString());
                const QJsonArray rgb = wrote[QStringLiteral("colours")][QString::number(number)].toArray();
                QVERIFY(closeColour(read.segments.at(s).colour, QColor(rgb.at(0).toInt(), rgb.at(1).toInt(), rgb.at(2).toInt())));
            }
            const double volume = compareMasks(read, wrote[QStringLiteral("segments")].toObject(), c.fractionalType, &why);
            QVERIFY2(volume >= 0, qPrintable(why));
            // Guards against a comparison that passes because there was nothing in the file to
            // compare.
            QVERIFY(volume > 0.0);
            // The two segments together must give the volume that compareMasks summed from the
            // script's values, so volumeMl() has to weight occupancy, probability and binary
            // voxels in the same way.
            QVERIFY(std::abs(read.volumeMl(0) + read.volumeMl(1) - volume) < 1e-9);

            // The same frames compressed (DCMTK's RLE encoder takes whole bytes only).
            if (c.type != Segmentation::Type::Fractional)
                continue;
            const QString rle = path + QStringLiteral(".rle.dcm");
            QCOMPARE(runTool(QStringLiteral("dcmcrle"), {path, rle}).exitCode, 0);
            Segmentation decoded;
            QVERIFY2(readSegmentation(rle, &decoded, &error), qPrintable(error));
            QVERIFY2(compareMasks(decoded, wrote[QStringLiteral("segments")].toObject(), c.fractionalType, &why) >= 0,
                     qPrintable(why));
        }
    }

    // Planes 6 mm thick cut every 3 mm, without Spacing Between Slices: a voxel stands for the
    // 3 mm step, and a plane is matched to the image slice it lies in, not to its neighbours.
    void thickPlanesPlacedByPosition()
    {
        const QString path = dir.filePath(QStringLiteral("thick.dcm"));
        QString why;
        const QJsonObject wrote =
            reference({QStringLiteral("write-seg"), path, QStringLiteral("--binary"), QStringLiteral("--thick")}, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        Segmentation read;
        QString error;
        QVERIFY2(readSegmentation(path, &read, &error), qPrintable(error));
        QVERIFY2(compareMasks(read, wrote[QStringLiteral("segments")].toObject(), QString(), &why) >= 0, qPrintable(why));
        for (int number : {1, 2}) {
            // The script works out this volume itself. Taking the 6 mm thickness as the step
            // between planes would double the result, far outside the 1 % allowed.
            const double truth = wrote[QStringLiteral("volumesMl")][QString::number(number)].toDouble();
            const double got = read.volumeMl(segmentIndex(read, number));
            QVERIFY2(truth > 0.0 && std::abs(got - truth) <= 0.01 * truth,
                     qPrintable(QStringLiteral("segment %1: %2 ml, expected %3").arg(number).arg(got).arg(truth)));
        }
        // Image slices every 3 mm, from one step before the first plane to one after the last.
        const QJsonArray planes = wrote[QStringLiteral("planes")].toArray();
        QCOMPARE(int(read.grid.planes.size()), planes.size());
        const double first = read.grid.distanceOf(read.grid.planes.front().position);
        // Steps -1 and planes.size() lie 3 mm outside the stack and must match nothing; those
        // between must match their own plane. Half the 6 mm thickness is also 3 mm, so a match by
        // thickness would reach the neighbours and accept the outer two.
        for (int k = -1; k <= planes.size(); ++k)
            QCOMPARE(read.grid.planeAt(first + 3.0 * k), k >= 0 && k < planes.size() ? k : -1);
    }

    // Reads contours the script drew on our image files, fills them on the image grid and compares
    // with the script's masks bit by bit. Then the same contours are filled on a grid derived from
    // the contours alone, where only the volumes can be compared.
    void fillsStructureSetContours()
    {
        const QString path = dir.filePath(QStringLiteral("rt.dcm"));
        QString why;
        const QJsonObject wrote = reference(QStringList{QStringLiteral("write-rtstruct"), path} + series.files, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        RtStructureSet set;
        QString error;
        QVERIFY2(readRtStructureSet(path, &set, &error), qPrintable(error));
        QVERIFY2(set.problems.isEmpty(), qPrintable(set.problems.join('\n')));
        QCOMPARE(set.referencedSeriesUid, series.seriesUid);
        QCOMPARE(set.frameOfReferenceUid, plan.frameOfReferenceUid);
        QCOMPARE(set.rois.size(), 2);
        QCOMPARE(set.rois.at(0).interpretedType, QStringLiteral("ORGAN"));

        const Segmentation seg = rasterise(set, imageGrid());
        QVERIFY2(seg.problems.isEmpty(), qPrintable(seg.problems.join('\n')));
        QCOMPARE(seg.type, Segmentation::Type::Contours);
        QCOMPARE(seg.referencedSeriesUid, series.seriesUid);
        const QJsonObject rois = wrote[QStringLiteral("rois")].toObject();
        QCOMPARE(seg.segments.size(), rois.size());
        const int pixels = plan.columns * plan.rows;
        for (auto it = rois.begin(); it != rois.end(); ++it) {
            const int s = segmentIndex(seg, it.key());
            QVERIFY2(s >= 0, qPrintable(it.key()));
            const int image = it.value()[QStringLiteral("image")].toInt();
            for (int k = 0; k < plan.slices; ++k) {
                // A region lies on a single slice, and every other slice must be blank. The null
                // mask supplies the blank pattern, whether rasterise left such a slice null or
                // made an empty mask.
                const QByteArray expected = k == image ? it.value()[QStringLiteral("mask")].toString().toLatin1()
                                                       : hexOf(nullptr, pixels);
                QVERIFY2(hexOf(seg.masks[size_t(s)][size_t(k)], pixels) == expected, qPrintable(it.key()));
            }
            const QJsonArray rgb = it.value()[QStringLiteral("colour")].toArray();
            // A region without a colour of its own gets the default for its segment number, which
            // is the index plus 1.
            const QColor colour = rgb.isEmpty() ? defaultSegmentColour(s + 1)
                                                : QColor(rgb.at(0).toInt(), rgb.at(1).toInt(), rgb.at(2).toInt());
            QCOMPARE(seg.segments.at(s).colour, colour);
        }
        // The square's hole is left empty: 10 x 8 pixels less 4 x 3.
        const int square = segmentIndex(seg, QStringLiteral("Square with hole"));
        QCOMPARE(seg.masks[size_t(square)][1]->filled(), 80.0 - 12.0);

        // Without the images: a grid of the contours' own planes holds the same areas.
        const Grid own = gridOfContours(set);
        QVERIFY(own.isValid());
        QCOMPARE(int(own.planes.size()), 2);
        QVERIFY(own.columns <= 1024 && own.rows <= 1024);
        const Segmentation onOwn = rasterise(set, own);
        QVERIFY2(onOwn.problems.isEmpty(), qPrintable(onOwn.problems.join('\n')));
        QCOMPARE(onOwn.segments.size(), 2);
        // This grid has its own pixel size, so edges fall on different pixels and equal masks
        // cannot be expected. The ratio may lie between 0.75 and 1.25. Index s means the same
        // region in both results, since both come from the same set.
        for (int s = 0; s < 2; ++s)
            QVERIFY2(std::abs(onOwn.volumeMl(s) / seg.volumeMl(s) - 1.0) < 0.25,
                     qPrintable(QStringLiteral("%1 vs %2").arg(onOwn.volumeMl(s)).arg(seg.volumeMl(s))));
    }

    // Hostile and broken files: what is sound is read, the rest is named, nothing crashes.
    void keepsWhatIsSoundInBadFiles()
    {
        struct Case {
            QStringList args;
            bool readable;
            QString problem; // in the problems, or in the error when not readable
            QString fractionalType;
        };
        // Each case asks the script for one kind of damage and names a part of the message it must
        // cause. The first one has to stay a readable segmentation, because its file, bad0.dcm, is
        // used again at the end of this test.
        const Case cases[] = {
            {{QStringLiteral("--binary"), QStringLiteral("--undescribed")}, true, QStringLiteral("неописанным"), {}},
            {{QStringLiteral("--binary"), QStringLiteral("--truncate")}, true, QStringLiteral("обрезаны"), {}},
            {{QStringLiteral("--occupancy"), QStringLiteral("--truncate")}, true, QStringLiteral("обрезаны"),
             QStringLiteral("OCCUPANCY")},
            {{QStringLiteral("--binary"), QStringLiteral("--unplaced")}, true, QStringLiteral("без положения"), {}},
            {{QStringLiteral("--probability"), QStringLiteral("--turned")}, true, QStringLiteral("другой ориентации пропущены: 1"),
             QStringLiteral("PROBABILITY")},
            // A file cut short is refused whole, as every file of the program is.
            {{QStringLiteral("--binary"), QStringLiteral("--cut")}, false, QStringLiteral("обрезан"), {}},
            {{QStringLiteral("--occupancy"), QStringLiteral("--max-zero")}, false, QStringLiteral("максимального"), {}},
        };
        int n = 0;
        for (const Case& c : cases) {
            const QString path = dir.filePath(QStringLiteral("bad%1.dcm").arg(n++));
            QString why;
            const QJsonObject wrote = reference(QStringList{QStringLiteral("write-seg"), path} + c.args, &why);
            QVERIFY2(!wrote.isEmpty(), qPrintable(why));
            Segmentation read;
            QString error;
            QCOMPARE(readSegmentation(path, &read, &error), c.readable);
            if (!c.readable) {
                QVERIFY2(error.contains(c.problem), qPrintable(error));
                continue;
            }
            QVERIFY2(read.problems.join('\n').contains(c.problem), qPrintable(read.problems.join('\n')));
            // The script's report lists what should survive the damage. compareMasks checks both
            // counts and values, so a sound frame that was dropped fails here just as a damaged
            // one that was kept does.
            const double volume = compareMasks(read, wrote[QStringLiteral("segments")].toObject(), c.fractionalType, &why);
            QVERIFY2(volume >= 0, qPrintable(why));
        }

        // A structure set with a bow-tie, a single point, a 1,000,000-point circle and a contour
        // one coordinate short.
        const QString rtPath = dir.filePath(QStringLiteral("rt-bad.dcm"));
        QString why;
        const QJsonObject wrote =
            reference(QStringList{QStringLiteral("write-rtstruct"), rtPath, QStringLiteral("--bad")} + series.files, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        RtStructureSet set;
        QString error;
        QVERIFY2(readRtStructureSet(rtPath, &set, &error), qPrintable(error));
        // Problems show up at two stages: wrong coordinates are reported on reading, contours that
        // are not closed on filling. Each list is checked where it arises.
        QVERIFY2(set.problems.join('\n').contains(QStringLiteral("неверными координатами пропущены: 1")),
                 qPrintable(set.problems.join('\n')));
        const Segmentation seg = rasterise(set, imageGrid());
        QVERIFY2(seg.problems.join('\n').contains(QStringLiteral("незамкнутые")), qPrintable(seg.problems.join('\n')));
        const QJsonObject rois = wrote[QStringLiteral("rois")].toObject();
        QCOMPARE(seg.segments.size(), rois.size()); // the point and the broken contour make none
        const int pixels = plan.columns * plan.rows;
        for (auto it = rois.begin(); it != rois.end(); ++it) {
            const int s = segmentIndex(seg, it.key());
            QVERIFY2(s >= 0, qPrintable(it.key()));
            const int image = it.value()[QStringLiteral("image")].toInt();
            QVERIFY2(hexOf(seg.masks[size_t(s)][size_t(image)], pixels)
                         == it.value()[QStringLiteral("mask")].toString().toLatin1(),
                     qPrintable(it.key()));
        }

        // Contours built here: one tilted across planes, one beyond the last plane, one far outside the
        // images (kept, but it fills nothing).
        RtStructureSet built;
        RtRoi roi;
        roi.number = 9;
        roi.name = QStringLiteral("Built");
        const Grid grid = imageGrid();
        // Patient position of a point given in pixels on a plane, moved off it by lift mm along
        // the normal. Columns advance along the row direction by the column spacing, rows along
        // the column direction by the row spacing. Whole numbers are pixel centres, so 1.5 runs
        // midway between two of them.
        auto at = [&grid](int plane, double c, double r, double lift) {
            std::vector<double> p(3);
            double n[3];
            grid.normal(n);
            for (int i = 0; i < 3; ++i)
                p[size_t(i)] = grid.planes[size_t(plane)].position[i] + c * grid.columnSpacing * grid.rowDirection[i]
                               + r * grid.rowSpacing * grid.columnDirection[i] + lift * n[i];
            return p;
        };
        // Joins the points into one flat list x, y, z, x, y, z, so three points give nine numbers.
        auto contour = [](std::initializer_list<std::vector<double>> points) {
            RtContour c;
            c.geometricType = QStringLiteral("CLOSED_PLANAR");
            for (const std::vector<double>& p : points)
                c.points.insert(c.points.end(), p.begin(), p.end());
            return c;
        };
        // The last point is lifted 2 mm while the other two stay in the plane. With planes 1.25 mm
        // apart, the contour belongs to no single one.
        roi.contours.append(contour({at(1, 1.5, 1.5, 0), at(1, 6.5, 1.5, 0), at(1, 6.5, 6.5, 2.0)}));
        // Flat, but 1 mm beyond the last plane, which is more than half of the 1.25 mm spacing.
        roi.contours.append(contour({at(3, 1.5, 1.5, 1.0), at(3, 6.5, 1.5, 1.0), at(3, 6.5, 6.5, 1.0)}));
        // Lies exactly in the last plane, a million pixels to the side. It must add to neither
        // count of skipped contours, which is why both messages below expect 1.
        roi.contours.append(contour({at(3, -1e6, 1.5, 0), at(3, -1e6 + 5, 1.5, 0), at(3, -1e6 + 5, 6.5, 0)}));
        built.rois.append(roi);
        const Segmentation filled = rasterise(built, grid);
        // No contour filled a pixel, so the region yields no segment at all, not an empty one.
        QVERIFY(filled.segments.isEmpty());
        const QString problems = filled.problems.join('\n');
        QVERIFY2(problems.contains(QStringLiteral("не в плоскостях изображений пропущены: 1"))
                     && problems.contains(QStringLiteral("вне срезов изображений пропущены: 1")),
                 qPrintable(problems));

        // Files of another kind.
        Segmentation read;
        // A plain image is refused by both readers, and each reader refuses the other's kind of
        // file. The error must contain the path, so that a user can tell which file was meant.
        QVERIFY(!readSegmentation(series.files.first(), &read, &error));
        QVERIFY(error.contains(series.files.first()));
        QVERIFY(!readRtStructureSet(series.files.first(), &set, &error));
        QVERIFY(!readSegmentation(rtPath, &read, &error));
        QVERIFY(!readRtStructureSet(dir.filePath(QStringLiteral("bad0.dcm")), &set, &error));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below,
// after the class definition; without it the meta-object code would not be linked.
QW_TEST_CLASS(SegmentationFilesTest)
#include "tst_segmentation_files.moc"
