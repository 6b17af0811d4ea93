// Any structured report as a tree: real reports read whole, item for item as pydicom walks them;
// broken and hostile reports read as far as they are sound, never crash and never loop.
#include "ReadingStudy.h"
#include "support/TestMain.h"

#include "dicom/ReadingObjectFiles.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace dicom::reading;
using readingtest::ReadingStudy;

namespace {

void preorder(const SrNode& node, QList<QPair<QString, QString>>* out)
{
    for (const SrNode& child : node.children) {
        out->append({child.valueType, child.concept});
        preorder(child, out);
    }
}

const SrNode* find(const SrNode& node, const std::function<bool(const SrNode&)>& match)
{
    if (match(node))
        return &node;
    for (const SrNode& child : node.children)
        if (const SrNode* hit = find(child, match))
            return hit;
    return nullptr;
}

// The content item at a path of 1-based positions below item, as Referenced Content Item
// Identifiers count them.
DcmItem* at(DcmItem& item, std::initializer_list<int> path)
{
    DcmItem* node = &item;
    for (const int position : path) {
        DcmItem* next = nullptr;
        if (!node || node->findAndGetSequenceItem(DCM_ContentSequence, next, position - 1).bad())
            return nullptr;
        node = next;
    }
    return node;
}

DcmItem* appendItem(DcmItem& parent, const char* relationship, const char* type)
{
    DcmItem* item = nullptr;
    parent.findOrCreateSequenceItem(DCM_ContentSequence, item, -2);
    item->putAndInsertString(DCM_RelationshipType, relationship);
    item->putAndInsertString(DCM_ValueType, type);
    return item;
}

} // namespace

class SrTreeTest : public QObject {
    Q_OBJECT

    ReadingStudy study;
    QString basePath;

    // The base report (a line and an ellipse with area and mean) with the change of a case.
    QString spoilt(const QString& name, const std::function<void(DcmDataset&)>& spoil)
    {
        DcmFileFormat file;
        if (!dicom::loadFile(file, basePath, false))
            return {};
        spoil(*file.getDataset());
        const QString path = study.path(name + QStringLiteral(".dcm"));
        QString error;
        return detail::saveObject(file, path, &error) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        MeasurementReport report;
        Measurement line;
        line.trackingId = QStringLiteral("line");
        line.image = study.image(0);
        line.points = {{1, 2}, {9, 7}};
        line.values = {{codes::length(), 8.6, codes::millimetre()}};
        Measurement ellipse;
        ellipse.trackingId = QStringLiteral("ellipse");
        ellipse.shape = Shape::Ellipse;
        ellipse.image = study.image(1);
        ellipse.points = {{3, 8}, {13, 8}, {8, 5}, {8, 11}};
        ellipse.values = {{codes::area(), 29.7, codes::squareMillimetre()}, {codes::mean(), 12, codes::hounsfield()}};
        report.measurements = {line, ellipse};
        basePath = study.path(QStringLiteral("base.dcm"));
        QString error;
        QVERIFY2(writeMeasurementReport(report, study.newObject(80), basePath, &error), qPrintable(error));
    }

    // Real reports of other makers, and a dose report nested as scanners nest them, read whole:
    // the same items in the same order as pydicom's walk, values as a reader reads them.
    void realReportsReadWhole()
    {
        const QString samples = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");
        const QString dose = fixtures::writeDoseReport(study.path(QStringLiteral("dose.dcm")), 6, "1234.5");
        struct Case {
            QString path;
            QString concept;  // an item to find …
            QString value;    // … and its value text
        };
        const QList<Case> cases = {
            {dose, QStringLiteral("CT Dose Length Product Total"), QStringLiteral("1234.5 mGy.cm")},
            {basePath, QStringLiteral("Mean"), QStringLiteral("12 [hnsf'U]")},
            {basePath, QStringLiteral("Area"), QStringLiteral("29.7 mm2")},
            {basePath, QStringLiteral("Person Observer Name"), QStringLiteral("Иванов^Иван")},
            {samples + QStringLiteral("test-SR.dcm"), QStringLiteral("Diameter"), QStringLiteral("3 Length Unit")},
            {samples + QStringLiteral("reportsi.dcm"), QString(), QString()},
            {samples + QStringLiteral("reportsi_with_empty_number_tags.dcm"), QString(), QString()},
        };
        for (const Case& c : cases) {
            if (!QFile::exists(c.path))
                continue; // a pydicom without that sample
            SrDocument doc;
            QString error;
            QVERIFY2(readSrDocument(c.path, &doc, &error), qPrintable(error));
            QVERIFY2(!doc.truncated, qPrintable(c.path));
            QString why;
            const QJsonObject reference = readingtest::runReference({QStringLiteral("tree-sr"), c.path}, &why);
            QVERIFY2(!reference.isEmpty(), qPrintable(why));
            QCOMPARE(doc.title, reference.value(QStringLiteral("title")).toString());
            QList<QPair<QString, QString>> items;
            preorder(doc.root, &items);
            const QJsonArray expected = reference.value(QStringLiteral("items")).toArray();
            QCOMPARE(items.size(), expected.size());
            QCOMPARE(doc.itemCount, int(expected.size()));
            for (int i = 0; i < items.size(); ++i) {
                QCOMPARE(items.at(i).first, expected.at(i).toArray().at(0).toString());
                QCOMPARE(items.at(i).second, expected.at(i).toArray().at(1).toString());
            }
            if (!c.concept.isEmpty()) {
                const SrNode* node = find(doc.root, [&](const SrNode& n) { return n.concept == c.concept; });
                QVERIFY2(node, qPrintable(c.concept));
                QCOMPARE(node->value, c.value);
            }
        }
    }

    // Each broken report reads as far as it is sound, with the problem named; files that are no
    // report at all fail with an error naming the file.
    void brokenReports()
    {
        struct Case {
            const char* name;
            QString path;
            bool reads;               // readMeasurementReport (and readSrDocument) succeed
            int measurements;         // read by readMeasurementReport
            int values;               // of the first two measurements together
            QString problem;          // a problem (or the error) contains this
            bool truncated;           // readSrDocument stops at a limit
        };
        QByteArray bytes;
        {
            QFile f(basePath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        const QString cut = study.path(QStringLiteral("cut.dcm"));
        {
            QFile f(cut);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes.left(bytes.size() * 2 / 3));
        }
        Measurement absent;
        absent.trackingId = QStringLiteral("elsewhere");
        absent.image = study.image(0);
        absent.image.sopInstanceUid = fixtures::newUid();
        absent.points = {{1, 1}};
        absent.shape = Shape::Point;
        const QString absentPath = study.path(QStringLiteral("absent.dcm"));
        QString error;
        QVERIFY2(writeMeasurementReport(MeasurementReport{{}, {absent}}, study.newObject(81), absentPath, &error),
                 qPrintable(error));

        const QList<Case> cases = {
            {"image not in the study", absentPath, true, 1, 0, QString(), false},
            {"by-reference cycle",
             spoilt(QStringLiteral("cycle"),
                    [](DcmDataset& ds) {
                        // The line's value inferred from its own group, and the root from itself.
                        appendItem(*at(ds, {6, 1, 3}), "INFERRED FROM", "CONTAINER")
                            ->putAndInsertString(DCM_ReferencedContentItemIdentifier, "1\\6\\1");
                        appendItem(ds, "CONTAINS", "CONTAINER")->putAndInsertString(DCM_ReferencedContentItemIdentifier, "1");
                    }),
             true, 2, 3, QString(), false},
            {"values not numbers",
             spoilt(QStringLiteral("nan"),
                    [](DcmDataset& ds) {
                        DcmItem* measured = nullptr;
                        at(ds, {6, 1, 3})->findAndGetSequenceItem(DCM_MeasuredValueSequence, measured, 0);
                        measured->findAndDeleteElement(DCM_FloatingPointValue);
                        measured->putAndInsertString(DCM_NumericValue, "NaN");
                        at(ds, {6, 2, 4})->findAndGetSequenceItem(DCM_MeasuredValueSequence, measured, 0);
                        measured->putAndInsertFloat64(DCM_FloatingPointValue, qInf());
                    }),
             true, 2, 1, QStringLiteral("не число"), false},
            {"odd number of coordinates",
             spoilt(QStringLiteral("odd"),
                    [](DcmDataset& ds) {
                        const Float32 five[] = {1, 2, 9, 7, 4};
                        at(ds, {6, 1, 3, 1})->putAndInsertFloat32Array(DCM_GraphicData, five, 5);
                        const Float32 three[] = {3, 8, 13};
                        at(ds, {6, 2, 3, 1})->putAndInsertFloat32Array(DCM_GraphicData, three, 3);
                    }),
             true, 2, 3, QStringLiteral("не кратно 2"), false},
            {"100,000 items",
             spoilt(QStringLiteral("flood"),
                    [](DcmDataset& ds) {
                        DcmItem* box = appendItem(ds, "CONTAINS", "CONTAINER");
                        for (int i = 0; i < 100000; ++i)
                            appendItem(*box, "CONTAINS", "TEXT")->putAndInsertString(DCM_TextValue, "x");
                    }),
             true, 2, 3, QStringLiteral("20000"), true},
            {"80 levels deep",
             spoilt(QStringLiteral("deep"),
                    [](DcmDataset& ds) {
                        DcmItem* level = &ds;
                        for (int i = 0; i < 80; ++i)
                            level = appendItem(*level, "CONTAINS", "CONTAINER");
                    }),
             true, 2, 3, QStringLiteral("64"), true},
            {"another template (dose report)", fixtures::writeDoseReport(study.path(QStringLiteral("dose2.dcm")), 2, "10"),
             true, 0, 0, QStringLiteral("групп измерений нет"), false},
            {"not a report", study.series.files.first(), false, 0, 0, study.series.files.first(), false},
            {"truncated file", cut, false, 0, 0, cut, false},
        };
        for (const Case& c : cases) {
            QVERIFY2(!c.path.isEmpty(), c.name);
            MeasurementReport report;
            QStringList problems;
            QString error;
            const bool reads = readMeasurementReport(c.path, &report, &problems, &error);
            QVERIFY2(reads == c.reads, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), error)));
            const QString said = reads ? problems.join(QLatin1Char('\n')) : error;
            QVERIFY2(c.problem.isEmpty() ? said.isEmpty() : said.contains(c.problem),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), said)));
            SrDocument doc;
            QString treeError;
            QCOMPARE(readSrDocument(c.path, &doc, &treeError), reads);
            if (!reads) {
                QVERIFY2(treeError.contains(c.path), qPrintable(treeError));
                continue;
            }
            QVERIFY2(report.measurements.size() == c.measurements, c.name);
            int values = 0;
            for (int i = 0; i < report.measurements.size() && i < 2; ++i)
                values += report.measurements.at(i).values.size();
            QVERIFY2(values == c.values, qPrintable(QStringLiteral("%1: %2 values").arg(QLatin1String(c.name)).arg(values)));
            QVERIFY2(doc.truncated == c.truncated, c.name);
            QVERIFY2(doc.itemCount <= 20000, c.name);
            if (c.truncated)
                QVERIFY2(!doc.problems.isEmpty(), c.name);
        }
        // What each case keeps of the geometry.
        MeasurementReport report;
        QStringList problems;
        QVERIFY(readMeasurementReport(absentPath, &report, &problems, &error));
        QCOMPARE(report.measurements.first().image.sopInstanceUid, absent.image.sopInstanceUid);
        QVERIFY(readMeasurementReport(study.path(QStringLiteral("odd.dcm")), &report, &problems, &error));
        QCOMPARE(report.measurements.at(0).points, (QList<QPointF>{{1, 2}, {9, 7}}));
        QCOMPARE(report.measurements.at(0).shape, Shape::Line);
        QVERIFY(report.measurements.at(1).points.isEmpty()); // an ellipse of one point is no ellipse
        SrDocument doc;
        QVERIFY(readSrDocument(study.path(QStringLiteral("cycle.dcm")), &doc, &error));
        QVERIFY(find(doc.root, [](const SrNode& n) { return n.value == QStringLiteral("ссылка на элемент 1.6.1"); }));
    }
};

QW_TEST_CLASS(SrTreeTest)
#include "tst_sr_tree.moc"
