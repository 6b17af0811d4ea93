#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "core/dicom/ReadingStudy.h"

#include "db/SettingsStore.h"
#include "dicom/ReadingObjectFiles.h"
#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using viewertest::Archive;
using viewertest::drag;

// Reports as OHIF stores them: dcmjs's Cornerstone and Cornerstone3D adapters (the pinned npm
// peers the set-up installs into the build tree) write them, the viewer opens and re-saves them,
// and the adapters load every measurement back with its value; the adapters load the program's
// own measurements as their tools.
namespace {

const QString kPeers = QStringLiteral(QW_NPM_PEERS);

// Why the peers cannot run here; empty when they can.
QString peersMissing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed (./test.sh installs Debian's nodejs)");
    if (QFileInfo::exists(kPeers + QStringLiteral("/node_modules/@cornerstonejs/adapters/package.json")))
        return {};
    QFile why(kPeers + QStringLiteral("/unavailable"));
    if (why.open(QIODevice::ReadOnly))
        return QStringLiteral("dcmjs is not installed in %1: %2").arg(kPeers, QString::fromUtf8(why.readAll()).trimmed());
    return QStringLiteral("dcmjs is not installed in %1: ./test.sh installs it (scripts/npm-peers.sh %1)").arg(kPeers);
}

QJsonObject adapters(const QStringList& args, QString* why)
{
    const readingtest::ToolRun run = readingtest::runTool(
        QStringLiteral("node"), QStringList{QStringLiteral(QW_OHIF_REPORTS), kPeers} + args);
    if (run.exitCode != 0) {
        *why = QString::fromUtf8(run.err.right(2000));
        return {};
    }
    return QJsonDocument::fromJson(run.out).object();
}

// One tool as an adapter loads it: its name, values and points, rounded so that the float
// coordinates and six-digit values of a report written again compare equal.
QString toolKey(const QString& tool, const QJsonObject& m)
{
    QStringList parts{tool};
    for (const char* key : {"length", "angle", "width", "longAxis", "shortAxis", "area"}) {
        const QJsonValue v = m.value(QLatin1String(key));
        if (v.isDouble())
            parts << QStringLiteral("%1=%2").arg(QLatin1String(key), QString::number(v.toDouble(), 'g', 5));
    }
    if (m.value(QStringLiteral("text")).isString())
        parts << QStringLiteral("text=") + m.value(QStringLiteral("text")).toString();
    QStringList points;
    for (const QJsonValue& p : m.value(QStringLiteral("points")).toArray())
        points << QStringLiteral("%1,%2").arg(p.toArray().at(0).toDouble(), 0, 'f', 2).arg(p.toArray().at(1).toDouble(), 0, 'f', 2);
    parts << points.join(QLatin1Char(' '));
    return parts.join(QLatin1Char('|'));
}

// Every tool one adapter loads from a read-back answer.
QStringList toolKeys(const QJsonObject& read, const char* adapter)
{
    QStringList out;
    const QJsonObject tools = read.value(QLatin1String(adapter)).toObject();
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it)
        for (const QJsonValue& m : it.value().toArray())
            out << toolKey(it.key(), m.toObject());
    out.sort();
    return out;
}

} // namespace

class TestReadingOhif : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        testsupport::clearSettings();
        db::SettingsStore::current().open()->setValue(QLatin1String(ReadingSession::kAuthorKey),
                                                      QStringLiteral("Петров Пётр"));
    }

    // dcmjs writes → the viewer reads and re-saves with a new line → dcmjs loads everything back.
    void theirReportsSurviveResave()
    {
        if (const QString missing = peersMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        Archive archive;
        const QString studyUid = fixtures::newUid();
        fixtures::SeriesPlan plan = viewertest::axialPlan(studyUid, 3, QStringLiteral("Axial"));
        plan.rowSpacing = 0.7;
        plan.columnSpacing = 0.9;
        const QString series = archive.add(plan);
        const QStringList images = archive.lastFiles;
        const QString folder = archive.dir.filePath(QStringLiteral("ohif"));
        QVERIFY(QDir().mkpath(folder));
        QString why;
        const QJsonObject written = adapters(QStringList{QStringLiteral("write"), folder} + images, &why);
        QVERIFY2(!written.isEmpty(), qPrintable(why));
        const QStringList theirFiles{folder + QStringLiteral("/cornerstone.dcm"), folder + QStringLiteral("/cornerstone3d.dcm")};
        QStringList before[2];
        QStringList theirErrors;
        for (const QString& file : theirFiles) {
            const QJsonObject read = adapters(QStringList{QStringLiteral("read"), file} + images, &why);
            QVERIFY2(!read.isEmpty(), qPrintable(why));
            before[0] += toolKeys(read, "cornerstone");
            before[1] += toolKeys(read, "cornerstone3d");
            theirErrors += readingtest::dciodvfyErrors(file);
        }
        // One list per adapter, in one order whichever file a tool came from.
        before[0].sort();
        before[1].sort();
        // Cornerstone3D loads its nine tools and four of Cornerstone's (Length, CobbAngle,
        // Bidirectional, ArrowAnnotate); Cornerstone its eight (this dcmjs cannot write its Angle).
        QCOMPARE(before[1].size(), 9 + 4);
        QCOMPARE(before[0].size(), 8);
        QCOMPARE(archive.importFiles(theirFiles), 2);

        ViewerWindow w(&archive.database, studyUid, series);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.resize(1200, 800);
        w.show();
        QVERIFY2(viewertest::drawLineAndSave(w, &why), qPrintable(why));

        QString savedPath;
        db::SopInstanceRow savedRow;
        const QJsonObject reports = written.value(QStringLiteral("reports")).toObject();
        for (const db::SopInstanceRow& row : archive.database.sopInstancesForStudy(studyUid))
            if (row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass)
                && row.sopInstanceUid != reports.value(QStringLiteral("cornerstone")).toString()
                && row.sopInstanceUid != reports.value(QStringLiteral("cornerstone3d")).toString())
                savedRow = row;
        savedPath = savedRow.filePath;
        QVERIFY(!savedPath.isEmpty());
        // Every UID the program made is under the UUID-derived root.
        QVERIFY2(savedRow.sopInstanceUid.startsWith(QLatin1String("2.25.")), qPrintable(savedRow.sopInstanceUid));
        QVERIFY2(savedRow.seriesInstanceUid.startsWith(QLatin1String("2.25.")), qPrintable(savedRow.seriesInstanceUid));
        QStringList errors;
        for (const QString& e : readingtest::dciodvfyErrors(savedPath))
            if (!theirErrors.contains(e))
                errors << e;
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        const QJsonObject back = adapters(QStringList{QStringLiteral("read"), savedPath} + images, &why);
        QVERIFY2(!back.isEmpty(), qPrintable(why));
        for (int a = 0; a < 2; ++a) {
            const char* adapter = a == 0 ? "cornerstone" : "cornerstone3d";
            QStringList after = toolKeys(back, adapter);
            // The new line is a Length to both adapters; everything else is as they wrote it.
            const auto line = std::find_if(after.begin(), after.end(), [&](const QString& k) {
                return k.startsWith(QLatin1String("Length|")) && !before[a].contains(k);
            });
            QVERIFY2(line != after.end(), adapter);
            after.erase(line);
            QCOMPARE(after, before[a]);
        }
        // The tracking UID the save gave the new line.
        bool ours = false;
        for (const QJsonValue& m : back.value(QStringLiteral("cornerstone3d")).toObject().value(QStringLiteral("Length")).toArray())
            ours = ours || m.toObject().value(QStringLiteral("trackingUid")).toString().startsWith(QLatin1String("2.25."));
        QVERIFY(ours);
    }

    // The program's measurements, written as its panels give them → the adapters load each as their tool.
    void oursLoadAsTheirTools()
    {
        if (const QString missing = peersMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QTemporaryDir dir;
        const fixtures::SeriesPlan plan = [] {
            fixtures::SeriesPlan p = viewertest::axialPlan(fixtures::newUid(), 1, QStringLiteral("Axial"));
            p.rowSpacing = 0.7;
            p.columnSpacing = 0.9;
            return p;
        }();
        const fixtures::WrittenSeries series = fixtures::writeSeries(dir.path(), plan);
        const QString image = series.files.first();
        const dicom::reading::ImageRef ref = readingtest::refOf(image);
        const measuregeom::PixelScale scale{0.9, 0.7, true};

        struct Case {
            MeasurementMode mode;
            QList<QPointF> points;
            const char* tool;       // Cornerstone3D's
            const char* legacyTool; // Cornerstone's, where it reads ours too
            const char* value;      // what the tool shows: the report's first value
        };
        QList<QPointF> contour{{4, 4}, {12, 5}, {11, 12}, {5, 11}};
        const QList<Case> cases{
            {MeasureDistance, {{2, 3}, {12, 7}}, "Length", "Length", "length"},
            {MeasureAngle, {{8, 12}, {3, 10}, {14, 9}}, "Angle", "Angle", "angle"},
            {MeasureCobb, {{2, 14}, {9, 15}, {4, 4}, {12, 2}}, "CobbAngle", "CobbAngle", "angle"},
            {MeasureEllipseArea, {{4, 6}, {12, 10}}, "EllipticalROI", nullptr, "area"},
            {MeasurePolygon, {{3, 3}, {13, 4}, {8, 13}}, "PlanarFreehandROI", nullptr, "area"},
            {MeasureSmoothContour, contour, "PlanarFreehandROI", nullptr, "area"},
        };
        dicom::reading::MeasurementReport report;
        for (const Case& c : cases) {
            PanelMeasurement record;
            record.mode = c.mode;
            record.points = c.points;
            std::optional<dicom::reading::Measurement> m = measurementexchange::toReport(record, ref, scale);
            QVERIFY(m);
            report.measurements << *m;
        }
        // The tracking identifier is what the measurement is, not its label's changing text.
        QCOMPARE(report.measurements.at(0).trackingId, QStringLiteral("cornerstoneTools@^4.0.0:Length"));
        // A smooth contour is saved as its drawn curve, with the perimeter beside the area.
        const dicom::reading::Measurement& smooth = report.measurements.last();
        QVERIFY(smooth.points.size() > 64);
        QCOMPARE(smooth.values.size(), 2);
        QCOMPARE(smooth.values.at(1).concept.meaning, QStringLiteral("Perimeter"));
        QCOMPARE(report.measurements.at(3).values.at(1).concept.meaning, QStringLiteral("Perimeter"));

        dicom::reading::NewObject object;
        object.studySourcePath = image;
        object.seriesInstanceUid = dicom::reading::newObjectUid();
        object.sopInstanceUid = dicom::reading::newObjectUid();
        object.seriesNumber = 900;
        object.author = QStringLiteral("Иванов^Иван");
        const QString path = dir.filePath(QStringLiteral("ours.dcm"));
        QString error;
        QVERIFY2(dicom::reading::writeMeasurementReport(report, object, path, &error), qPrintable(error));
        const QStringList errors = readingtest::dciodvfyErrors(path);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        QString why;
        const QJsonObject back = adapters({QStringLiteral("read"), path, image}, &why);
        QVERIFY2(!back.isEmpty(), qPrintable(why));
        QHash<QString, int> taken[2];
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            const dicom::reading::Measurement& m = report.measurements.at(i);
            for (int a = 0; a < 2; ++a) {
                const char* tool = a == 0 ? c.legacyTool : c.tool;
                if (!tool)
                    continue;
                const QString name = QLatin1String(tool);
                const QJsonArray loaded =
                    back.value(QLatin1String(a == 0 ? "cornerstone" : "cornerstone3d")).toObject().value(name).toArray();
                const int at = taken[a][name]++;
                QVERIFY2(at < loaded.size(), qPrintable(QStringLiteral("%1 %2").arg(a).arg(name)));
                const QJsonObject got = loaded.at(at).toObject();
                const double value = got.value(QLatin1String(c.value)).toDouble(-1);
                QVERIFY2(std::abs(value - m.values.first().value) < 1e-4 * std::abs(m.values.first().value),
                         qPrintable(QStringLiteral("%1: %2 for %3").arg(name).arg(value).arg(m.values.first().value)));
                const QJsonArray points = got.value(QStringLiteral("points")).toArray();
                QVERIFY2(!points.isEmpty(), qPrintable(name));
                const QPointF first(points.at(0).toArray().at(0).toDouble(), points.at(0).toArray().at(1).toDouble());
                QVERIFY2(QLineF(first, m.points.first()).length() < 1e-3,
                         qPrintable(QStringLiteral("%1: first point %2,%3").arg(name).arg(first.x()).arg(first.y())));
                if (c.mode == MeasureAngle)
                    QCOMPARE(points.size(), 3);
            }
        }
    }
};

QW_TEST_CLASS(TestReadingOhif)
#include "tst_reading_ohif.moc"
