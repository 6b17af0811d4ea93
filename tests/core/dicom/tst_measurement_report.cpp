// Measurement reports: what we write reads back whole, DCMTK and dicom3tools accept it, pydicom
// finds the same measurements in it, and a report written the way other tools write reads right.
#include "ReadingStudy.h"
#include "support/TestMain.h"

#include "dicom/ReadingObjectFiles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QJsonArray>
#include <QTest>

#include <memory>
#include <vector>

using namespace dicom::reading;
using readingtest::ReadingStudy;
using readingtest::runTool;

namespace {

// The method field is not passed, so it keeps its default; a value that has one gets it
// afterwards, as the calcium score in tableOfMeasurements() does.
NumericValue value(const Code& concept, double v, const Code& unit) { return NumericValue{concept, v, unit}; }

// Builds a measurement tied to one image, with its points in pixels. The tracking UID is new on
// each call, so two tables built from the same literals would not compare equal. That is why the
// table is built once and kept in the test class. Finding, site, further regions and 3D points
// stay at their defaults until the caller sets them, and so does asRead, which makes these
// measurements differ from ones that were read from a file.
Measurement measurement(const QString& id, Shape shape, const ImageRef& image, const QList<QPointF>& points,
                        const QList<NumericValue>& values)
{
    Measurement m;
    m.trackingId = id;
    m.trackingUid = fixtures::newUid();
    m.shape = shape;
    m.image = image;
    m.points = points;
    m.values = values;
    return m;
}

// Gives count points around the centre and then the first one again, so the outline is closed and
// the list holds count + 1 points. With 40 points, centre (8, 8) and radius 5, the first is (13,
// 8). The sixth, at 45 degrees, is 3.5355 away on each axis, which becomes 28 / 8 = 3.5, so it
// lands on (11.5, 11.5). The list has 41 entries.
QList<QPointF> circleOf(int count, QPointF centre, double radius)
{
    QList<QPointF> points;
    for (int i = 0; i < count; ++i) {
        const double a = 2 * M_PI * i / count;
        // On an eighth of a pixel: the file keeps single-precision coordinates.
        points.append(centre + QPointF(std::round(8 * radius * std::cos(a)) / 8, std::round(8 * radius * std::sin(a)) / 8));
    }
    // The point is copied rather than calculated again at a full turn, so the last point equals
    // the first exactly and no rounding can leave the contour open.
    points.append(points.first());
    return points;
}

// Every shape the viewer draws, with the values it measures, on slices and frames of the study.
MeasurementReport tableOfMeasurements(const ReadingStudy& study)
{
    using namespace codes;
    // The order of this table is part of the tests. pydicomFindsTheMeasurements() matches graphic
    // types to it by position, and refusesWhatCannotBeWritten() spoils entries 0, 1 and 3 as the
    // line, the angle and the ellipse. New measurements belong at the end, with their type added
    // to kTypes.
    MeasurementReport r;
    // Coordinates are multiples of an eighth, which single precision holds exactly, so the tests
    // may compare them with ==. The closed outlines repeat their first point: the rectangle has
    // five points for four corners. The ellipse is the two ends of one axis and then of the other,
    // and the circle is its centre and a point on its edge, here a radius of 4 pixels. The last
    // two entries carry no values, so a region alone must also survive.
    r.measurements = {
        measurement(QStringLiteral("Линия"), Shape::Line, study.image(0), {{1.5, 2.25}, {12.75, 9.5}},
                    {value(length(), 11.8731, millimetre())}),
        measurement(QStringLiteral("Угол"), Shape::Angle, study.image(1), {{2, 2}, {8, 8}, {14, 3}},
                    {value(angle(), 63.43, degree())}),
        measurement(QStringLiteral("Кобб"), Shape::Cobb, study.image(1), {{1, 1}, {15, 3}, {1, 12}, {15, 9}},
                    {value(cobbAngle(), 22.6, degree())}),
        measurement(QStringLiteral("Эллипс"), Shape::Ellipse, study.image(2), {{3, 8}, {13, 8}, {8, 5}, {8, 11}},
                    {value(area(), 29.688, squareMillimetre()), value(mean(), -3.5, hounsfield())}),
        measurement(QStringLiteral("Прямоугольник"), Shape::Rectangle, study.image(0),
                    {{2, 3}, {10, 3}, {10, 9}, {2, 9}, {2, 3}}, {value(area(), 30.24, squareMillimetre())}),
        measurement(QStringLiteral("Контур"), Shape::Freehand, study.frame(3), circleOf(40, {8, 8}, 5),
                    {value(area(), 49.48, squareMillimetre()), value(mean(), 41.25, hounsfield()),
                     value(standardDeviation(), 7.125, hounsfield()), value(minimum(), -20, hounsfield()),
                     value(maximum(), 1e-7, hounsfield())}),
        measurement(QStringLiteral("Многоугольник"), Shape::Polygon, study.frame(5),
                    {{1, 1}, {9, 2}, {7, 8}, {1, 1}}, {value(area(), 17.01, squareMillimetre())}),
        measurement(QStringLiteral("Точка"), Shape::Point, study.image(2), {{7.5, 4.25}},
                    {value(mean(), 1024, hounsfield())}),
        measurement(QStringLiteral("Круг"), Shape::Circle, study.frame(1), {{8, 8}, {8, 12}},
                    {value(area(), 35.19, squareMillimetre())}),
        measurement(QStringLiteral("Ломаная"), Shape::Polyline, study.image(0), {{1, 1}, {4, 5}, {9, 5}, {12, 2}}, {}),
        measurement(QStringLiteral("Точки"), Shape::Points, study.image(2), {{2, 2}, {5, 9}, {11, 4}}, {}),
    };
    // Two axes, each under its own length.
    Measurement axes = measurement(QStringLiteral("Две оси"), Shape::Line, study.image(1), {{3, 8}, {13, 8}},
                                   {value(Code{QStringLiteral("103339001"), QStringLiteral("SCT"), QStringLiteral("Long Axis")},
                                          9.0, millimetre()),
                                    value(Code{QStringLiteral("103340004"), QStringLiteral("SCT"), QStringLiteral("Short Axis")},
                                          4.2, millimetre())});
    // The second axis is a further region of the same measurement, so both lengths stay under one
    // tracking UID. The main points hold the first axis only, and code that looks at points alone
    // sees one line.
    axes.moreRegions = {Region{Shape::Line, {{8, 5}, {8, 11}}, {}}};
    r.measurements.append(axes);
    // This one is filled by hand because it belongs to no image: its place is given by a frame of
    // reference and 3D points, and both image and points stay empty. The tests use points3d being
    // non-empty to choose which set of checks applies.
    Measurement line3d;
    line3d.trackingId = QStringLiteral("Линия 3D");
    line3d.trackingUid = fixtures::newUid();
    line3d.shape = Shape::Line;
    line3d.frameOfReferenceUid = study.frameOfReferenceUid;
    line3d.points3d = {QVector3D(1.5f, -2.0f, 3.75f), QVector3D(10.25f, 4.0f, -1.25f)};
    line3d.values = {value(length(), 11.39, millimetre())};
    line3d.finding = Code{QStringLiteral("52988006"), QStringLiteral("SCT"), QStringLiteral("Lesion")};
    r.measurements.append(line3d);
    // An analysis window's result: no region, the image it was measured from, where it lies, and
    // how the value was found.
    Measurement score = measurement(QStringLiteral("Agatston: ПНА (LAD)"), Shape::Line, study.image(1), {},
                                    {value(calciumScore(), 112.25, noUnits())});
    // The method belongs to the single value and not to the measurement, so it is set on
    // values[0]. The other values in the table have none, which also checks that the reader does
    // not invent one.
    score.values[0].method = agatstonMethod();
    score.finding = vascularCalcification();
    score.findingSite = leftAnteriorDescendingArtery();
    r.measurements.append(score);
    return r;
}

QString describe(const Measurement& m) { return m.trackingId; }

// The measurement groups of a report as the toolkit holds them (the content of Imaging Measurements).
QList<DcmItem*> measurementGroups(DcmItem& dataset)
{
    // The pointers belong to the dataset that was passed in, so the file object holding it must
    // outlive the list. Only the top level of the content is searched for the container, and every
    // child of that container is taken as a group without looking at what it is. Callers therefore
    // compare the count with the number of measurements. A dataset without content gives an empty
    // list.
    QList<DcmItem*> groups;
    DcmSequenceOfItems* content = nullptr;
    if (dataset.findAndGetSequence(DCM_ContentSequence, content).bad() || !content)
        return groups;
    for (unsigned long i = 0; i < content->card(); ++i) {
        DcmItem* concept = nullptr;
        OFString value;
        DcmSequenceOfItems* groupItems = nullptr;
        if (content->getItem(i)->findAndGetSequenceItem(DCM_ConceptNameCodeSequence, concept, 0).good()
            && concept->findAndGetOFString(DCM_CodeValue, value).good() && value == "126010"
            && content->getItem(i)->findAndGetSequence(DCM_ContentSequence, groupItems).good() && groupItems)
            for (unsigned long k = 0; k < groupItems->card(); ++k)
                groups.append(groupItems->getItem(k));
    }
    return groups;
}

// An item as the toolkit writes it into a report: explicit VR little endian, undefined lengths.
QByteArray encoded(DcmItem& item)
{
    QByteArray out;
    // The item is written through a small fixed buffer and collected piece by piece, so its size
    // does not matter. An item of 10000 bytes, for example, needs at least three rounds.
    std::vector<char> buffer(4096);
    DcmOutputBufferStream stream(buffer.data(), offile_off_t(buffer.size()));
    // Moves what the stream has gathered into the result and leaves the buffer free for the next
    // piece. It must run after each write, since a write that stopped on a full buffer could
    // otherwise make no progress.
    auto drain = [&] {
        void* data = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(data, length);
        out.append(static_cast<const char*>(data), qsizetype(length));
    };
    // Resets the item's own record of how far it has been written. The repeated write() calls
    // below rely on that record to go on from where the last one stopped, so it is set up once
    // before the loop and not inside it.
    item.transferInit();
    // Starting with the status that means "buffer full, call again" lets the loop run the first
    // time. Success or a real error ends it, and after an error the caller gets an empty array
    // instead of half an item.
    OFCondition status = EC_StreamNotifyClient;
    while (status == EC_StreamNotifyClient) {
        status = item.write(stream, EXS_LittleEndianExplicit, EET_UndefinedLength, nullptr);
        drain();
    }
    item.transferEnd();
    stream.flush();
    drain();
    return status.good() ? out : QByteArray();
}

// The same with every group length in it worked out for that encoding.
QByteArray encodedWithGroupLengths(DcmItem& item)
{
    // The calculation changes the item it is run on, so it works on a copy and the caller's
    // dataset stays as loaded. EGL_recalcGL corrects the group lengths that are present and adds
    // none, so an item without them comes out the same as from encoded(). The encoding has to
    // match the one used there, because nested sequences take a different number of bytes with
    // undefined lengths than with explicit ones.
    std::unique_ptr<DcmItem> copy(static_cast<DcmItem*>(item.clone()));
    if (copy->computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit, EET_UndefinedLength)
            .bad())
        return {};
    return encoded(*copy);
}

} // namespace

class MeasurementReportTest : public QObject {
    Q_OBJECT

    ReadingStudy study;
    // These members are filled once by initTestCase() and no test assigns to them afterwards. A
    // test that needs a changed report or object works on its own copy, and writes to its own file
    // name so that the shared report stays as it was for the others.
    MeasurementReport written;
    NewObject object;
    QString reportPath;
    dicom::DicomFileSummary writtenSummary;

private slots:
    void initTestCase()
    {
        // Everything below needs the temporary study. When a check in initTestCase() fails, Qt
        // Test runs none of the test functions, so they can rely on the report being there.
        QVERIFY(study.dir.isValid());
        written = tableOfMeasurements(study);
        object = study.newObject(50);
        // The study holds no earlier report, so image references stand in for the two
        // predecessors, with their class replaced by that of a structured report. Using images 0
        // and 1 gives the two different instance UIDs, which lets the tests check their order.
        object.predecessor = study.image(0); // any instance: only its UIDs are written
        object.predecessor.sopClassUid = QString::fromLatin1(kComprehensive3dSrClass);
        object.predecessorStudyUid = study.series.studyUid;
        // A second report replaced at once (another reader's, edited here).
        object.morePredecessors = {study.image(1)};
        object.morePredecessors[0].sopClassUid = QString::fromLatin1(kComprehensive3dSrClass);
        reportPath = study.path(QStringLiteral("report.dcm"));
        QString error;
        QVERIFY2(writeMeasurementReport(written, object, reportPath, &error, &writtenSummary), qPrintable(error));
    }

    // What the writer says of the file is what the archive reads in it: the file is filed without
    // being read again.
    void summarisesWhatItWrote()
    {
        // The summary is compared with what the file itself yields, and then with values known
        // beforehand. The second step matters because a mistake made alike in the file and in the
        // summary would show no difference. The Cyrillic name also requires the text to pass
        // through the file's character set intact.
        const QStringList differences = readingtest::summaryDifferences(writtenSummary, reportPath);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
        QCOMPARE(writtenSummary.sopInstanceUid, object.sopInstanceUid);
        QCOMPARE(writtenSummary.patientName, QStringLiteral("Петров^Пётр"));
    }

    // Every measurement reads back as it was written: shape, points, image and frame, values with
    // their concepts and units, tracking; and the header names the author and the predecessor.
    void readsBackWhatItWrote()
    {
        MeasurementReport read;
        QStringList problems;
        QString error;
        QVERIFY2(readMeasurementReport(reportPath, &read, &problems, &error), qPrintable(error));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(read.header.sopInstanceUid, object.sopInstanceUid);
        QCOMPARE(read.header.seriesInstanceUid, object.seriesInstanceUid);
        QCOMPARE(read.header.modality, QStringLiteral("SR"));
        QCOMPARE(read.header.author, object.author);
        QCOMPARE(read.header.label, QStringLiteral("Imaging Measurement Report"));
        QCOMPARE(read.header.contentDateTime, object.contentDateTime);
        // The lists are compared in order: the main predecessor comes first and the further ones
        // follow.
        QCOMPARE(read.header.predecessorUids,
                 (QList<QString>{object.predecessor.sopInstanceUid, object.morePredecessors[0].sopInstanceUid}));
        QCOMPARE(read.measurements.size(), written.measurements.size());
        // Measurements are paired by position, so the report has to keep the order of the table as
        // well as its content. The sizes are compared before the loop because at(i) needs an entry
        // on both sides.
        for (int i = 0; i < written.measurements.size(); ++i) {
            const Measurement& w = written.measurements.at(i);
            const Measurement& r = read.measurements.at(i);
            const QByteArray what = describe(w).toUtf8();
            QVERIFY2(r.trackingId == w.trackingId && r.trackingUid == w.trackingUid, what);
            // Lines, angles, rectangles, contours and polygons are all stored as the graphic type
            // POLYLINE, as the pydicom test shows. Getting the same shape back therefore needs
            // more than the graphic type, and this check is what notices when two of them are
            // mixed up.
            QVERIFY2(r.shape == w.shape, what + " shape " + QByteArray::number(int(r.shape)));
            QVERIFY2(r.finding.sameAs(w.finding) && r.findingSite.sameAs(w.findingSite), what);
            // The class and series UIDs are compared by name as well, so the test does not depend
            // on which fields the == of an image reference covers.
            QVERIFY2(r.image == w.image && r.image.sopClassUid == w.image.sopClassUid, what);
            QVERIFY2(r.image.seriesInstanceUid == w.image.seriesInstanceUid, what);
            QVERIFY2(r.points == w.points, what);
            QVERIFY2(r.points3d == w.points3d && r.frameOfReferenceUid == w.frameOfReferenceUid, what);
            QVERIFY2(r.moreRegions.size() == w.moreRegions.size(), what);
            for (int k = 0; k < w.moreRegions.size(); ++k)
                QVERIFY2(r.moreRegions.at(k).shape == w.moreRegions.at(k).shape
                             && r.moreRegions.at(k).points == w.moreRegions.at(k).points,
                         what);
            QVERIFY2(r.values.size() == w.values.size(), what);
            for (int k = 0; k < w.values.size(); ++k) {
                QVERIFY2(r.values.at(k).concept.sameAs(w.values.at(k).concept), what);
                QVERIFY2(r.values.at(k).unit.sameAs(w.values.at(k).unit), what);
                // This is an exact comparison of doubles, so the file must keep enough digits for
                // every value to return unchanged, from 1024 down to 1e-7.
                QVERIFY2(r.values.at(k).value == w.values.at(k).value, what);
                QVERIFY2(r.values.at(k).method.sameAs(w.values.at(k).method), what);
            }
        }
        // The header can also be read on its own. It has to agree with the header from the full
        // reading on author and predecessors.
        ObjectHeader header;
        QString error2;
        QVERIFY2(readObjectHeader(reportPath, &header, &error2), qPrintable(error2));
        QCOMPARE(header.author, object.author);
        QCOMPARE(header.predecessorUids, read.header.predecessorUids);
        QCOMPARE(kindOfClass(header.sopClassUid), ObjectKind::StructuredReport);
    }

    // DCMTK's SR tools parse the report without complaint and find its values; dicom3tools
    // finds no error in it.
    void outsideToolsAcceptIt()
    {
        const auto dump = runTool(QStringLiteral("dsrdump"), {reportPath});
        QVERIFY2(dump.exitCode == 0, dump.err.constData());
        // The whole dump is searched, including the report's own text, so no name or label in the
        // table may contain the word "error". For the XML below only the messages are searched.
        QVERIFY2(!(dump.out + dump.err).toLower().contains("error"), (dump.out + dump.err).constData());
        const auto xml = runTool(QStringLiteral("dsr2xml"), {reportPath});
        QVERIFY2(xml.exitCode == 0, xml.err.constData());
        QVERIFY2(!xml.err.toLower().contains("error"), xml.err.constData());
        // The numbers are those of the table as the tool prints them, so 1e-7 is looked for as
        // "1e-07". Changing a value in the table may mean changing it here.
        for (const char* expected : {"11.8731", "63.43", "41.25", "7.125", "1e-07", "112.25", "Imaging Measurement Report",
                                     "Tracking Unique Identifier", "[hnsf", "Agatston scoring method", "Finding Site"})
            QVERIFY2(xml.out.contains(expected), expected);
        const QStringList errors = readingtest::dciodvfyErrors(reportPath);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }

    // pydicom, walking the content on its own, finds what we wrote.
    void pydicomFindsTheMeasurements()
    {
        QString why;
        const QJsonObject found = readingtest::runReference({QStringLiteral("read-sr"), reportPath}, &why);
        QVERIFY2(!found.isEmpty(), qPrintable(why));
        const QJsonArray groups = found.value(QStringLiteral("measurements")).toArray();
        QCOMPARE(groups.size(), written.measurements.size());
        // One entry for each measurement, in the table's order. The size check above compares the
        // groups with the table and not with this array, so the two must be extended together. The
        // Cobb angle, with its two separate lines, is a MULTIPOINT, and the last entry is empty
        // because the calcium score has no region.
        static const char* const kTypes[] = {"POLYLINE", "POLYLINE", "MULTIPOINT", "ELLIPSE", "POLYLINE", "POLYLINE",
                                             "POLYLINE", "POINT", "CIRCLE", "POLYLINE", "MULTIPOINT", "POLYLINE",
                                             "POLYLINE", ""};
        for (int i = 0; i < groups.size(); ++i) {
            const QJsonObject g = groups.at(i).toObject();
            const Measurement& w = written.measurements.at(i);
            const QByteArray what = describe(w).toUtf8();
            QVERIFY2(g.value(QStringLiteral("trackingId")).toString() == w.trackingId, what);
            QVERIFY2(g.value(QStringLiteral("trackingUid")).toString() == w.trackingUid, what);
            QVERIFY2(g.value(QStringLiteral("graphicType")).toString() == QLatin1String(kTypes[i]), what);
            const QJsonArray points = g.value(QStringLiteral("points")).toArray();
            // An angle is written with its vertex twice, as OHIF's report adapters write and read it.
            QList<QPointF> drawn = w.points;
            // The angle (2, 2), (8, 8), (14, 3) is thus expected as four points, with (8, 8) at
            // positions 1 and 2. Our own reader has to undo this, since readsBackWhatItWrote()
            // expects three.
            if (w.shape == Shape::Angle)
                drawn.insert(1, w.points.at(1));
            // The calcium score has neither kind of points, so it takes the 2D branch with a count
            // of 0: no coordinates are compared, but its image and frame still must be found. For
            // the two axes only the first region is compared here.
            const int count = int(w.points3d.isEmpty() ? drawn.size() : w.points3d.size());
            QVERIFY2(points.size() == count, what);
            if (w.points3d.isEmpty()) {
                QVERIFY2(g.value(QStringLiteral("sop")).toString() == w.image.sopInstanceUid, what);
                QVERIFY2(g.value(QStringLiteral("frame")).toInt() == w.image.frame, what);
                for (int k = 0; k < count; ++k) {
                    QVERIFY2(points.at(k).toArray().at(0).toDouble() == drawn.at(k).x(), what);
                    QVERIFY2(points.at(k).toArray().at(1).toDouble() == drawn.at(k).y(), what);
                }
            } else {
                QVERIFY2(g.value(QStringLiteral("frameOfReference")).toString() == w.frameOfReferenceUid, what);
                QVERIFY2(points.at(1).toArray().at(2).toDouble() == double(w.points3d.at(1).z()), what);
            }
            const QJsonArray values = g.value(QStringLiteral("values")).toArray();
            QVERIFY2(values.size() == w.values.size(), what);
            for (int k = 0; k < values.size(); ++k) {
                const QJsonObject v = values.at(k).toObject();
                QVERIFY2(v.value(QStringLiteral("code")).toString() == w.values.at(k).concept.value, what);
                QVERIFY2(v.value(QStringLiteral("unit")).toString() == w.values.at(k).unit.value, what);
                // The comparison is relative, so it stays strict for 1e-7 as well. It would not
                // suit an expected value of 0, and the table has none.
                QVERIFY2(qFuzzyCompare(v.value(QStringLiteral("value")).toDouble(), w.values.at(k).value), what);
                QVERIFY2(v.value(QStringLiteral("method")).toString() == w.values.at(k).method.value, what);
            }
            QVERIFY2(g.value(QStringLiteral("findingSite")).toString() == w.findingSite.value, what);
        }
    }

    // A report written by another tool the way research toolkits write them: old SNOMED codes,
    // a length INFERRED FROM its line, an ellipse region, a closed polygon.
    void readsOtherToolsReport()
    {
        const QString path = study.path(QStringLiteral("other.dcm"));
        QString why;
        // The script writes the file and returns a description of what it put there, and the
        // expectations below come from that description. An empty object means that it failed,
        // with the reason in why.
        const QJsonObject wrote =
            readingtest::runReference({QStringLiteral("write-sr"), path, study.series.files.at(1)}, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        MeasurementReport read;
        QStringList problems;
        QString error;
        QVERIFY2(readMeasurementReport(path, &read, &problems, &error), qPrintable(error));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(read.header.author, wrote.value(QStringLiteral("author")).toString());
        const QJsonArray groups = wrote.value(QStringLiteral("measurements")).toArray();
        QCOMPARE(read.measurements.size(), groups.size());
        // The reference report is expected to hold these three measurements in this order; the
        // description returned by the script gives no shape to compare with.
        const Shape shapes[] = {Shape::Line, Shape::Ellipse, Shape::Polygon};
        for (int i = 0; i < groups.size(); ++i) {
            const QJsonObject g = groups.at(i).toObject();
            const Measurement& m = read.measurements.at(i);
            const QByteArray what = g.value(QStringLiteral("trackingId")).toString().toUtf8();
            QVERIFY2(m.trackingId == g.value(QStringLiteral("trackingId")).toString(), what);
            QVERIFY2(m.trackingUid == g.value(QStringLiteral("trackingUid")).toString(), what);
            QVERIFY2(m.shape == shapes[i], what);
            QVERIFY2(m.image.sopInstanceUid == g.value(QStringLiteral("sop")).toString(), what);
            QVERIFY2(m.image.seriesInstanceUid == study.series.seriesUid, what);
            const QJsonArray points = g.value(QStringLiteral("points")).toArray();
            QVERIFY2(m.points.size() == points.size(), what);
            for (int k = 0; k < points.size(); ++k)
                QVERIFY2(m.points.at(k) == QPointF(points.at(k).toArray().at(0).toDouble(),
                                                   points.at(k).toArray().at(1).toDouble()),
                         what);
            const QJsonArray values = g.value(QStringLiteral("values")).toArray();
            QVERIFY2(m.values.size() == values.size(), what);
            for (int k = 0; k < values.size(); ++k) {
                const QJsonObject v = values.at(k).toObject();
                // Old SNOMED-RT codes read as the SNOMED CT concepts the viewer compares with.
                QVERIFY2(m.values.at(k).concept.value == v.value(QStringLiteral("code")).toString(), what);
                QVERIFY2(m.values.at(k).concept.scheme == QLatin1String("SCT"), what);
                QVERIFY2(m.values.at(k).unit.value == v.value(QStringLiteral("unit")).toString(), what);
                QVERIFY2(m.values.at(k).value == v.value(QStringLiteral("value")).toDouble(), what);
            }
        }
        // The finding keeps the old code it was written with, unlike the concepts of the values,
        // which were checked above to arrive as SCT.
        QCOMPARE(read.measurements.first().finding.value, QStringLiteral("M-01000"));

        // Written again, each group is as the other tool wrote it: its own codes, and a region
        // this program would refuse of its own (a one-point line, as arrows are stored) is no
        // reason to refuse the report.
        read.measurements[0].points = {read.measurements[0].points.first()};
        // Only the fields in memory change here; the group kept from the file still has the whole
        // line. The comparison below with the original file passes only if the writer puts back
        // the kept group. Building it anew from these fields would give one point instead of the
        // line.
        read.measurements[0].shape = Shape::Polyline;
        const QString again = study.path(QStringLiteral("other-again.dcm"));
        QVERIFY2(writeMeasurementReport(read, object, again, &error), qPrintable(error));
        const QJsonObject tree = readingtest::runReference({QStringLiteral("read-sr"), again}, &why);
        const QJsonObject original = readingtest::runReference({QStringLiteral("read-sr"), path}, &why);
        QVERIFY2(!tree.isEmpty() && !original.isEmpty(), qPrintable(why));
        QCOMPARE(tree.value(QStringLiteral("measurements")), original.value(QStringLiteral("measurements")));
    }

    // Another tool's groups go back into a new report as they were, encoded as the toolkit encodes
    // them there; group length elements in them (as some toolkits write) are worked out again for
    // that encoding.
    void keptGroupsGoBackAsTheyWere()
    {
        // The report as such a tool has it: a group length in the first group and in a code item
        // nested in it, with values that are not right.
        const QString foreign = study.path(QStringLiteral("group-lengths.dcm"));
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(reportPath.toLocal8Bit().constData()).good());
            const QList<DcmItem*> groups = measurementGroups(*file.getDataset());
            QCOMPARE(groups.size(), written.measurements.size());
            DcmItem* concept = nullptr;
            QVERIFY(groups.first()->findAndGetSequenceItem(DCM_ConceptNameCodeSequence, concept, 0).good());
            QVERIFY(groups.first()->putAndInsertUint32(DcmTag(0x0040, 0x0000, EVR_UL), 1).good());
            QVERIFY(concept->putAndInsertUint32(DcmTag(0x0008, 0x0000, EVR_UL), 2).good());
            // EGL_noChange keeps the toolkit from correcting the lengths 1 and 2 set above while
            // saving. Explicit lengths are chosen although the report is later compared in
            // undefined lengths, so the groups cannot pass by a plain copy of the file's bytes.
            QVERIFY(file.saveFile(foreign.toLocal8Bit().constData(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                  EGL_noChange)
                        .good());
        }
        MeasurementReport read;
        QStringList problems;
        QString error;
        QVERIFY2(readMeasurementReport(foreign, &read, &problems, &error), qPrintable(error));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(read.measurements.size(), written.measurements.size());
        // Each measurement that was read must carry its original group, since the writer has
        // nothing else from which to give it back unchanged.
        for (const Measurement& m : std::as_const(read.measurements))
            QVERIFY2(!m.asRead.isEmpty(), qPrintable(describe(m)));
        const QString again = study.path(QStringLiteral("group-lengths-again.dcm"));
        QVERIFY2(writeMeasurementReport(read, study.newObject(51), again, &error), qPrintable(error));

        // Both files stay open in this scope because the lists of groups below point into them.
        DcmFileFormat before, after;
        QVERIFY(before.loadFile(foreign.toLocal8Bit().constData()).good());
        QVERIFY(after.loadFile(again.toLocal8Bit().constData()).good());
        const QList<DcmItem*> was = measurementGroups(*before.getDataset());
        const QList<DcmItem*> is = measurementGroups(*after.getDataset());
        QCOMPARE(is.size(), was.size());
        for (int i = 0; i < is.size(); ++i) {
            const QByteArray what = describe(written.measurements.at(i)).toUtf8();
            const QByteArray bytes = encoded(*is.at(i));
            QVERIFY2(!bytes.isEmpty(), what);
            // The first comparison says that the new group is the old one with nothing changed but
            // the group lengths. The second says that the lengths in the new file are already
            // right, because working them out again changes no byte. Groups without such elements
            // must simply be identical.
            QVERIFY2(bytes == encodedWithGroupLengths(*was.at(i)), what);
            QVERIFY2(bytes == encodedWithGroupLengths(*is.at(i)), what);
        }
        // This does not rely on the helper: had nothing been recalculated anywhere, both
        // comparisons could still agree on the false lengths. The values put in were 1 and 2, and
        // a real length is larger, as a single element's header alone takes 8 bytes.
        Uint32 length = 0;
        QVERIFY(is.first()->findAndGetUint32(DcmTagKey(0x0040, 0x0000), length).good());
        QVERIFY(length > 2);

        // And the new report reads as the old one did.
        MeasurementReport reread;
        QVERIFY2(readMeasurementReport(again, &reread, &problems, &error), qPrintable(error));
        QCOMPARE(reread.measurements.size(), read.measurements.size());
        for (int i = 0; i < read.measurements.size(); ++i) {
            const Measurement& a = read.measurements.at(i);
            const Measurement& b = reread.measurements.at(i);
            const QByteArray what = describe(a).toUtf8();
            QVERIFY2(a.trackingUid == b.trackingUid && a.shape == b.shape && a.points == b.points
                         && a.points3d == b.points3d && a.image == b.image && a.values.size() == b.values.size(),
                     what);
            // The foreign file stores 1 as the group length and the new one stores the real
            // length, yet the kept groups must be equal. The kept form therefore may not carry the
            // false number along.
            QVERIFY2(a.asRead == b.asRead, what);
        }
    }

    // What the writer refuses: a shape without its points, a value that is not a number, a
    // study source that is not there; nothing is left at the path.
    void refusesWhatCannotBeWritten()
    {
        struct Case {
            const char* name;
            std::function<void(MeasurementReport&, NewObject&)> spoil;
        };
        // Each case spoils one thing in a fresh copy of a report that is known to be written
        // without error, so a refusal can only come from that change. The angle loses one of its
        // three points. These measurements were built here and not read, so there is no kept group
        // that would excuse their shape from the check.
        const Case cases[] = {
            {"angle with two points", [](MeasurementReport& r, NewObject&) { r.measurements[1].points.removeLast(); }},
            {"NaN value", [](MeasurementReport& r, NewObject&) { r.measurements[0].values[0].value = qQNaN(); }},
            {"infinite point", [](MeasurementReport& r, NewObject&) { r.measurements[3].points[0].setX(qInf()); }},
            {"no study source", [](MeasurementReport&, NewObject& o) { o.studySourcePath += QStringLiteral(".gone"); }},
        };
        for (const Case& c : cases) {
            MeasurementReport r = written;
            NewObject o = object;
            c.spoil(r, o);
            // All cases share one path, so a file left behind by one of them would also fail those
            // after it. The error text is required too, because the caller has nothing else to
            // show the user.
            const QString path = study.path(QStringLiteral("refused.dcm"));
            QString error;
            QVERIFY2(!writeMeasurementReport(r, o, path, &error), c.name);
            QVERIFY2(!error.isEmpty(), c.name);
            QVERIFY2(!QFile::exists(path), c.name);
        }
    }
};

QW_TEST_CLASS(MeasurementReportTest)
#include "tst_measurement_report.moc"
