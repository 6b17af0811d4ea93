// The curved reformat's state file against Python's json module: what Python reads from ours,
// what we make of the files Python writes (reordered, partial, damaged, out of range, huge, from
// another series), a round trip through two windows, and a failed write that must keep the old file.

#include "support/FileSizeLimit.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprState.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprViewportWidget.h"

#include <QComboBox>
#include <QMessageBox>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

using Points = QList<std::array<double, 3>>;

namespace {

// The grid literal in the data rows below repeats this size, spacing and origin, so the two must
// change together. With 40 voxels of 0.7 mm starting at -14, the volume spans -14 to 14 mm in x
// and y, which puts the tube's axis in the middle.
const fixtures::VesselVolumePlan kPlan{40, 40, 60, {0.7, 0.7, 1.0}, {-14.0, -14.0, 0.0}, 0.0f};

// Each call builds a new volume, so two windows in one test hold equal but separate series. A
// saved state therefore has to match by its grid, not by object identity.
std::shared_ptr<render::FusionVolume> tube()
{
    return std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(kPlan, {0, 0, 0}, {0, 0, 60}, 4.0));
}

// Runs Debian's python3 on a script with the file path as its argument; its stdout, trimmed.
QString python(const QString& script, const QString& path)
{
    QProcess p;
    // The arguments go as a list with no shell between, so quotes and newlines in the script
    // survive. With -c, the path arrives as sys.argv[1].
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    // A failed start, a run past 30 s and a non-zero exit all come back as text instead of an
    // abort, so the caller's QCOMPARE fails and prints Python's own error.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Waits up to 20 s while the event loop runs, so a background rebuild can deliver its picture.
// Both conditions matter: after a later change the old picture is still there and only
// isRebuilding() tells that it is stale, while a rebuild that ends without a picture must not
// count as success.
bool settled(CurvedMprWindow& w)
{
    return QTest::qWaitFor([&] { return !w.isRebuilding() && !w.lastResult().image.isNull(); }, 20000);
}

// Takes the text and deletes the box, so the next call can't read the same warning again. Without
// a box it returns a null string, which fails the comparison in the caller.
QString warningText(QWidget& w)
{
    auto* box = w.findChild<QMessageBox*>();
    const QString text = box ? box->text() : QString();
    delete box;
    return text;
}

} // namespace

class CurvedStateTest : public QObject {
    Q_OBJECT

private slots:
    // Window a gets its settings through the controls and saves them. Python then checks the file
    // on its own, and window b, opened with another curve and window level, loads it. Since b
    // starts out different, a match with a has to come from the file.
    void pythonReadsOurFileAndARoundTripRestoresAll()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.cprstate.json"));
        CurvedMprWindow a(tube(), Points{{0, 0, 50}, {1, 0, 30}, {0, 0, 10}}, 300, 800, nullptr,
                          CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(a));
        a.controls().widthSlider()->setValue(60);
        a.controls().rotationSlider()->setValue(45);
        a.controls().offsetSlider()->setValue(-3);
        // The slider counts tenths of a millimetre, so 25 becomes 2.5 mm. The smoothing slider
        // below counts hundredths, so -40 becomes -0.4. Width, rotation and offset map one to one.
        a.controls().thicknessSlider()->setValue(25);
        a.controls().smoothingSlider()->setValue(-40);
        a.controls().orientationBox()->setCurrentIndex(2);
        // Index 2 of this box stands for slabMode 3, as the comparison below expects: the mode is
        // the item's data, not its position.
        a.controls().slabBox()->setCurrentIndex(2);
        a.applyWindowPreset(-600, 1500);
        MprViewportWidget::SerializableMeasurement ruler;
        ruler.type = Ruler;
        // The fractions used here are exact in binary, so the points and the label offset can be
        // compared for equality after the trip through text.
        ruler.points = {QPointF(3.5, 7.25), QPointF(20, 7.25)};
        ruler.labelOffsetX = 4.5;
        a.resultViewport()->importMeasurements({ruler});
        QVERIFY(a.saveStateTo(path));

        // The key list is compared whole, so adding or dropping a key in the writer fails here.
        // "type(x) is int" also rejects 1.0 and true, which isinstance or a plain comparison would
        // let through.
        const QString check = QStringLiteral(R"(
import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))
ints = ['version', 'rotationDeg', 'orientationChoice', 'slabMode']
keys = sorted(d.keys()) == sorted(ints + ['controlPoints', 'offsetMm', 'widthMm', 'thicknessMm', 'smoothing',
                                          'windowCenter', 'windowWidth', 'measurements', 'volume'])
types = all(type(d[k]) is int for k in ints) and all(type(m[k]) is int for m in d['measurements'] for k in ('type', 'sliceIndex'))
types = types and all(type(n) is int for n in d['volume']['size']) and d['volume']['spacing'] == [0.7, 0.7, 1]
points = all(len(p) == 3 for p in d['controlPoints']) and all(len(q) == 2 for m in d['measurements'] for q in m['points'])
print(keys, types, points, d['version'], d['rotationDeg'], d['widthMm'], d['smoothing'], len(d['measurements']))
)");
        // Width prints as 60, not 60.0, so Python must have parsed an integer: whole numbers are
        // written without a fraction. The last 1 is the number of measurements.
        QCOMPARE(python(check, path), QStringLiteral("True True True 1 45 60 -0.4 1"));

        CurvedMprWindow b(tube(), Points{{0, 0, 40}, {0, 0, 20}}, 40, 400, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(b));
        QVERIFY(b.loadStateFrom(path));
        // All three editors show the one curve, so each must have received the loaded points.
        for (int m = 0; m < 3; ++m)
            QCOMPARE(b.editor(m)->points(), a.editor(0)->points());
        const CurvedMprWindow::Params& p = b.params();
        // Tuples compare with plain ==, without QCOMPARE's tolerance for single doubles, so -0.4
        // must come back bit for bit.
        QCOMPARE(std::make_tuple(p.rotationDeg, p.offsetMm, p.widthMm, p.thicknessMm, p.smoothing, p.orientationChoice,
                                 p.slabMode, p.windowCenter, p.windowWidth),
                 std::make_tuple(45, -3.0, 60.0, 2.5, -0.4, 2, 3, -600.0, 1500.0));
        QCOMPARE(b.controls().orientationBox()->currentText(), QStringLiteral("Вертикально"));
        QCOMPARE(b.controls().thicknessSlider()->value(), 25);
        const auto back = b.resultViewport()->exportMeasurements();
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].points, ruler.points);
        QCOMPARE(back[0].labelOffsetX, 4.5);
        // The parameters are in place as soon as the load returns, but the picture follows from a
        // rebuild, so its width is checked only after waiting.
        QVERIFY(settled(b));
        QCOMPARE(b.lastResult().widthMm, 60.0);
    }

    // An empty warning marks a row that must load, and only then is the third column read.
    // Successful rows use the curve in "two", whose first point at z = 45 is checked by the test
    // body.
    void filesPythonWritesLoadOrWarn_data()
    {
        QTest::addColumn<QString>("object"); // a Python expression, dumped with json
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("loaded"); // widthMm slabMode orientation windowCenter windowWidth rotation
        const QString two = QStringLiteral("[[0, 0, 45], [0.5, 0, 15]]");
        const QString corrupt = QStringLiteral("Файл повреждён или имеет неверный формат: ");
        // json.dump keeps insertion order, so reversing the items puts rotationDeg first and
        // version last. Loading must not depend on key order.
        QTest::newRow("reordered")
            << QStringLiteral("dict(reversed(list({'version': 1, 'controlPoints': %1, 'widthMm': 70, 'slabMode': 3, "
                              "'orientationChoice': 1, 'windowCenter': 50, 'windowWidth': 350, 'rotationDeg': 10}.items())))")
                   .arg(two)
            << QString() << QStringLiteral("70 3 1 50 350 10");
        // Absent keys leave the values the window opened with, including the 300/800 passed to its
        // constructor.
        QTest::newRow("keys missing") << QStringLiteral("{'controlPoints': %1}").arg(two) << QString()
                                      << QStringLiteral("100 1 0 300 800 0");
        QTest::newRow("two-element points") << QStringLiteral("{'controlPoints': [[0, 0], [1, 1], [2, 2]]}")
                                            << QStringLiteral("Не удалось прочитать корректные контрольные точки из файла.")
                                            << QString();
        QTest::newRow("one point") << QStringLiteral("{'controlPoints': [[0, 0, 20]]}")
                                   << QStringLiteral("В файле меньше двух контрольных точек — загружать нечего.")
                                   << QString();
        QTest::newRow("array root") << QStringLiteral("[%1]").arg(two) << corrupt << QString();
        // Numbers outside a range are clamped: width 5000 to 300, window width -20 to 1. Unknown
        // choices (9, 7), a fractional rotation and a text centre end at the opening values 1, 0,
        // 0 and 300 instead of failing the load.
        QTest::newRow("out of range")
            << QStringLiteral("{'controlPoints': %1, 'widthMm': 5000, 'slabMode': 9, 'orientationChoice': 7, "
                              "'windowWidth': -20, 'rotationDeg': 12.5, 'windowCenter': 'x'}")
                   .arg(two)
            << QString() << QStringLiteral("300 1 0 300 1 0");
        // The points run from z = 10 to 20 mm, inside the series, so only their number can cause
        // the refusal.
        QTest::newRow("1001 points") << QStringLiteral("{'controlPoints': [[0, 0, 10 + i / 100] for i in range(1001)]}")
                                     << corrupt << QString();
        QTest::newRow("1001 measurements")
            << QStringLiteral("{'controlPoints': %1, 'measurements': [{'type': 4}] * 1001}").arg(two) << corrupt
            << QString();
        // The grid of the series on screen (kPlan), in the keys the window writes.
        const QString grid = QStringLiteral("{'sliceDir': [0, 0, 1], 'size': %1, 'origin': %2, 'spacing': [0.7, 0.7, 1.0], "
                                            "'rowDir': [1, 0, 0], 'colDir': [0, 1, 0]}");
        const QString same = grid.arg(QStringLiteral("[40, 40, 60]"), QStringLiteral("[-14.0, -14.0, 0.0]"));
        QTest::newRow("this series") << QStringLiteral("{'controlPoints': %1, 'volume': %2}").arg(two, same) << QString()
                                     << QStringLiteral("100 1 0 300 800 0");
        QTest::newRow("series of another size")
            << QStringLiteral("{'controlPoints': %1, 'volume': %2}")
                   .arg(two, grid.arg(QStringLiteral("[40, 40, 61]"), QStringLiteral("[-14.0, -14.0, 0.0]")))
            << curvedmprstate::otherSeriesWarning() << QString();
        QTest::newRow("series placed elsewhere")
            << QStringLiteral("{'controlPoints': %1, 'volume': %2}")
                   .arg(two, grid.arg(QStringLiteral("[40, 40, 60]"), QStringLiteral("[-14.0, -14.0, 0.5]")))
            << curvedmprstate::otherSeriesWarning() << QString();
        QTest::newRow("damaged series description")
            << QStringLiteral("{'controlPoints': %1, 'volume': {'size': [40, 40]}}").arg(two) << corrupt << QString();
        // The padding alone is 4,194,304 characters, so the remaining text takes the file past the
        // limit.
        QTest::newRow("over 4 MiB") << QStringLiteral("{'controlPoints': %1, 'pad': 'x' * (4 << 20)}").arg(two)
                                    << corrupt << QString();
    }
    void filesPythonWritesLoadOrWarn()
    {
        QFETCH(QString, object);
        QFETCH(QString, warning);
        QFETCH(QString, loaded);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.cprstate.json"));
        // "ok" is printed only after the dump succeeds, so a mistake in a row's expression shows
        // up here and not as a load failure.
        QCOMPARE(python(QStringLiteral("import json, sys\njson.dump(%1, open(sys.argv[1], 'w'))\nprint('ok')").arg(object),
                        path),
                 QStringLiteral("ok"));
        CurvedMprWindow w(tube(), Points{{0, 0, 40}, {0, 0, 20}}, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(w));
        const Points before = w.editor(0)->points();
        const bool ok = w.loadStateFrom(path);
        QCOMPARE(ok, warning.isEmpty());
        if (!ok) {
            // Only the start is compared, because the damaged-file message continues with details
            // after its colon.
            QVERIFY2(warningText(w).startsWith(warning), qPrintable(warning));
            QCOMPARE(w.editor(1)->points(), before); // unchanged
            // A refused file must not be applied in part: parameters stay as they were, like the
            // curve.
            QCOMPARE(w.params().widthMm, 100.0);
            return;
        }
        const CurvedMprWindow::Params& p = w.params();
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(p.widthMm)
                     .arg(p.slabMode)
                     .arg(p.orientationChoice)
                     .arg(p.windowCenter)
                     .arg(p.windowWidth)
                     .arg(p.rotationDeg),
                 loaded);
        // The controls show what is rendered.
        QCOMPARE(w.controls().widthSlider()->value(), int(p.widthMm));
        // Compares the item's data, since position and value differ in the slab box.
        QCOMPARE(w.controls().orientationBox()->currentData().toInt(), p.orientationChoice);
        QCOMPARE(w.controls().slabBox()->currentData().toInt(), p.slabMode);
        QCOMPARE(w.editor(2)->points().first()[2], 45.0);
        QVERIFY(settled(w));
        QCOMPARE(w.lastResult().widthMm, p.widthMm);
    }

    void aFailedWriteWarnsAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.cprstate.json"));
        const QByteArray old = "{\"controlPoints\": [[0, 0, 1], [0, 0, 2]]}";
        {
            // The inner block closes the file, so the old bytes are on disk before the save is
            // tried.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        CurvedMprWindow w(tube(), Points{{0, 0, 40}, {0, 0, 20}}, 300, 800, nullptr, CurvedMprWindow::CurvedMpr);
        QVERIFY(settled(w));
        {
            // The limit object lives only in this block, so it is gone before the checks and the
            // later saves.
            testsupport::FileSizeLimit limit;
            QVERIFY(limit.impose(64));
            QVERIFY(!w.saveStateTo(path));
        }
        QCOMPARE(warningText(w), QStringLiteral("Не удалось записать файл: %1").arg(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        // The listing must hold just the old file, so a failed save may leave no visible partial
        // file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.cprstate.json")});
        // A folder that cannot be written to.
        QVERIFY(!w.saveStateTo(dir.filePath(QStringLiteral("missing/x.cprstate.json"))));
        QVERIFY(warningText(w).startsWith(QStringLiteral("Не удалось открыть файл для записи: ")));
        // Loading a file that is not there.
        QVERIFY(!w.loadStateFrom(dir.filePath(QStringLiteral("none.json"))));
        QCOMPARE(warningText(w), QStringLiteral("Не удалось открыть файл: %1").arg(dir.filePath(QStringLiteral("none.json"))));
    }
};

QW_TEST_CLASS(CurvedStateTest)
#include "tst_curved_state.moc"
