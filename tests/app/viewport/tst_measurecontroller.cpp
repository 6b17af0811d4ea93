// The measurement engine driven by synthetic pointer events, with no widget: a fake view maps
// image pixels to the screen at a chosen zoom and answers the dialogs.
#include "support/TestMain.h"
#include "support/Ultrasound.h"
#include "support/WidgetRig.h"

#include "db/InstanceRow.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementItems.h"
#include "viewport/MeasurementTools.h"
#include "viewport/MeasurementView.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QGraphicsSimpleTextItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <cmath>
#include <memory>
#include <utility>

namespace {

class FakeView : public MeasurementView {
public:
    double scale = 1.0;
    int slice = 0;
    db::InstanceRow row;
    bool refuse = false;
    int refusals = 0;
    // Comment questions stay open here, newest last, until the test answers them.
    QStringList commentTitles;
    QList<std::function<void(const QString&)>> openComments;
    std::optional<double> size;
    // Without a size, the question stays open here until the test answers it.
    std::function<void(double)> openQuestion;
    QList<double> askedSizes;
    int warnings = 0;

    QPointF imageToView(const QPointF& p) const override { return p * scale; }
    double viewScale() const override { return scale; }
    int currentSlice() const override { return slice; }
    bool hasImages() const override { return true; }
    const db::InstanceRow* measuringRow() const override { return &row; }
    bool refuseSourcePixelTool() override
    {
        refusals += refuse;
        return refuse;
    }
    void askComment(const QString& title, std::function<void(const QString&)> answer) override
    {
        commentTitles << title;
        openComments << std::move(answer);
    }
    void askCalibrationSize(double initialMm, std::function<void(double)> answer) override
    {
        askedSizes << initialMm;
        if (size)
            answer(*size);
        else
            openQuestion = std::move(answer);
    }
    void warnCalibrationLineTooShort() override { ++warnings; }
};

struct Rig {
    QGraphicsScene scene;
    FakeView view;
    MeasurementController engine{&scene, &view};

    explicit Rig(double spacing = 0.5)
    {
        view.row.pixelSpacingX = view.row.pixelSpacingY = spacing;
        engine.addTool(std::make_unique<PolygonTool>(engine));
        engine.addTool(std::make_unique<EditTool>(engine));
        engine.addTool(std::make_unique<DragDrawTool>(engine));
    }
    PointerEvent at(QPointF image, Qt::MouseButton button = Qt::LeftButton) const
    {
        return PointerEvent{(image * view.scale).toPoint(), image, button, button, Qt::NoModifier};
    }
    void press(QPointF p) { engine.press(at(p)); }
    void move(QPointF p) { engine.move(at(p)); }
    void release(QPointF p) { engine.release(at(p)); }
    void drag(QPointF from, QPointF to)
    {
        press(from);
        move((from + to) / 2);
        move(to);
        release(to);
    }
    void click(QPointF p)
    {
        press(p);
        release(p);
    }
    QString label(int i) const
    {
        const auto* l = engine.records().at(i).label;
        return l ? l->text() : QString();
    }
};

} // namespace

class TestMeasureController : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // A press waits 4 screen pixels before drawing; the line then starts at the press point.
    void lines()
    {
        Rig rig;
        rig.view.scale = 2.0;
        rig.press({10, 10});
        rig.move({11.5, 10}); // 3 screen pixels
        rig.release({11.5, 10});
        QCOMPARE(rig.engine.count(), 0);

        rig.press({10, 10});
        rig.move({12, 10}); // 4 screen pixels
        rig.move({110, 10});
        QCOMPARE(rig.engine.activeIndex(), 0);
        QVERIFY(!rig.engine.exportable(0)); // the record being drawn is not handed out
        rig.release({110, 10});
        const auto line = rig.engine.exportable(0);
        QVERIFY(line);
        QCOMPARE(line->points, (QList<QPointF>{{10, 10}, {110, 10}}));
        QCOMPARE(line->labelText, QStringLiteral("50.0 мм"));
        QCOMPARE(rig.engine.selectedIndex(), 0);
        QCOMPARE(rig.engine.activeIndex(), -1);
    }

    // The second arm starts at the vertex wherever the second press lands, even on the first
    // arm; by a drag, or by a click after which the arm follows the pointer until the next click.
    void anglesAndCobb_data()
    {
        QTest::addColumn<bool>("byClicks");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPointF>("secondFrom");
        QTest::addColumn<QPointF>("secondTo");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QString>("text");
        for (const bool clicks : {false, true}) {
            const char* way = clicks ? " by clicks" : " by a drag";
            QTest::addRow("angle%s", way) << clicks << int(MeasureAngle) << QPointF(80, 50) << QPointF(50, 0)
                                          << QList<QPointF>{{50, 50}, {100, 50}, {50, 0}} << QStringLiteral("90.0°");
            QTest::addRow("cobb%s", way) << clicks << int(MeasureCobb) << QPointF(100, 100) << QPointF(0, 100)
                                         << QList<QPointF>{{50, 50}, {100, 50}, {100, 100}, {0, 100}}
                                         << QStringLiteral("Cobb 0.0°");
        }
    }
    void anglesAndCobb()
    {
        QFETCH(bool, byClicks);
        QFETCH(int, mode);
        QFETCH(QPointF, secondFrom);
        QFETCH(QPointF, secondTo);
        QFETCH(QList<QPointF>, points);
        QFETCH(QString, text);
        Rig rig;
        rig.engine.setMode(MeasurementMode(mode));
        rig.drag({50, 50}, {100, 50});
        QVERIFY(rig.engine.secondLinePending());
        QCOMPARE(rig.engine.selectedIndex(), -1);
        if (byClicks) {
            rig.click(secondFrom);
            QVERIFY(rig.engine.secondArmStarted());
            const QPointF between = (secondFrom + secondTo) / 2;
            rig.move(between); // no button: the arm's end follows the pointer
            QCOMPARE(rig.engine.records().at(0).points.constLast(), between);
            QVERIFY(rig.engine.secondLinePending());
            rig.click(secondTo);
        } else {
            rig.drag(secondFrom, secondTo);
        }
        QCOMPARE(rig.engine.count(), 1);
        QVERIFY(!rig.engine.secondLinePending());
        QCOMPARE(rig.engine.records().at(0).points, points);
        QCOMPARE(rig.engine.records().at(0).handles.size(), points.size());
        QCOMPARE(rig.label(0), text);
        QCOMPARE(rig.engine.selectedIndex(), 0);
    }

    // Clicks add vertices (an open figure takes a press even on another record's outline); the
    // double click closes the figure, or drops it with fewer than three vertices.
    void polygons()
    {
        Rig rig;
        rig.drag({0, 20}, {100, 20});
        rig.engine.setMode(MeasurePolygon);
        rig.click({0, 0});
        QCOMPARE(rig.engine.count(), 2);
        QVERIFY(rig.engine.polygonDrawing());
        rig.click({30, 20}); // on the line
        rig.click({0, 40});
        QCOMPARE(rig.engine.records().at(1).points.size(), 3);
        QVERIFY(rig.engine.doubleClick(rig.at({0, 40})));
        QVERIFY(!rig.engine.polygonDrawing());
        QCOMPARE(rig.label(1), QStringLiteral("S=150.0 мм²  P=56.1 мм"));
        QCOMPARE(rig.engine.records().at(1).handles.size(), 3);
        QCOMPARE(rig.engine.selectedIndex(), 1);

        rig.click({200, 200});
        rig.click({220, 200});
        rig.engine.doubleClick(rig.at({220, 200}));
        QCOMPARE(rig.engine.count(), 2);
        QVERIFY(!rig.engine.polygonDrawing());
    }

    // A press selects the record it lies on (grips of the selected one first, in screen pixels)
    // and draws nothing; empty ground deselects. A grip drag moves that point only.
    void selectionAndHandles()
    {
        Rig rig;
        rig.view.scale = 2.0;
        rig.drag({10, 10}, {60, 10});
        rig.drag({10, 40}, {60, 40});
        QCOMPARE(rig.engine.selectedIndex(), 1);
        rig.click({30, 11}); // 1 image pixel off the first line: within 6 / 2
        QCOMPARE(rig.engine.selectedIndex(), 0);
        QCOMPARE(rig.engine.count(), 2);
        rig.click({30, 14}); // 4 image pixels off: beyond the reach at this zoom
        QCOMPARE(rig.engine.selectedIndex(), -1);
        QCOMPARE(rig.engine.count(), 2);

        rig.click({30, 10});
        // 9 screen pixels from the grip at the line's end: grabbed, though off the outline.
        rig.press({60, 14.5});
        rig.move({60, 20});
        rig.move({70, 30});
        QCOMPARE(rig.engine.activeIndex(), 0);
        rig.release({70, 30});
        QCOMPARE(rig.engine.records().at(0).points, (QList<QPointF>{{10, 10}, {70, 30}}));
        QCOMPARE(rig.label(0), QStringLiteral("31.6 мм"));
        QCOMPARE(rig.engine.selectedIndex(), 0);
        QCOMPARE(rig.engine.activeIndex(), -1);

        // 11 screen pixels: no grip, so the press starts a new line from there.
        rig.drag({70, 35.5}, {90, 60});
        QCOMPARE(rig.engine.count(), 3);
        QCOMPARE(rig.engine.records().at(0).points.at(1), QPointF(70, 30));

        // A press on a label (here also on its record's outline) drags the label, not the record.
        const QPointF labelAt = rig.engine.records().at(0).label->pos() + QPointF(1, 1);
        rig.press(labelAt);
        rig.move(labelAt + QPointF(10, 10));
        rig.release(labelAt + QPointF(10, 10));
        QCOMPARE(rig.engine.records().at(0).labelOffset, QPointF(10, 10));
        QCOMPARE(rig.engine.records().at(0).points, (QList<QPointF>{{10, 10}, {70, 30}}));
        QCOMPARE(rig.engine.selectedIndex(), 0);
        QCOMPARE(rig.engine.count(), 3);
    }

    // The calibration line goes at release and sets the factor every length then uses; the
    // dialog opens at the size last entered; a line too short only warns.
    void calibration()
    {
        Rig rig(0.7);
        QSignalSpy changed(&rig.engine, &MeasurementController::calibrationChanged);
        rig.engine.calibration().setSeries(QStringLiteral("1.2.3"));
        rig.engine.setMode(MeasureCalibration);
        rig.view.size = 25.0;
        rig.drag({0, 0}, {200, 0});
        QCOMPARE(rig.engine.count(), 0);
        QCOMPARE(rig.engine.calibration().factor(), 0.125);
        QCOMPARE(changed.size(), 1);
        rig.engine.setMode(MeasureDistance);
        rig.drag({0, 50}, {100, 50});
        QCOMPARE(rig.label(0), QStringLiteral("12.5 мм"));

        rig.engine.setMode(MeasureCalibration);
        rig.view.size = 10.0;
        rig.drag({0, 80}, {50, 80});
        QCOMPARE(rig.view.askedSizes, (QList<double>{25.0, 25.0}));
        QCOMPARE(rig.engine.calibration().factor(), 0.2);
        QCOMPARE(rig.label(0), QStringLiteral("20.0 мм")); // laid out anew
        rig.drag({0, 90}, {50, 90});
        QCOMPARE(rig.view.askedSizes.last(), 10.0);

        rig.view.size.reset();
        rig.view.scale = 4.0; // so that 2.9 image pixels are a drag, not a click
        rig.drag({0, 100}, {2.9, 100});
        QCOMPARE(rig.view.warnings, 1);
        QCOMPARE(rig.engine.calibration().factor(), 0.2);

        // Another engine on the same series reads the stored factor.
        Rig again(0.7);
        again.engine.calibration().setSeries(QStringLiteral("1.2.3"));
        QCOMPARE(again.engine.calibration().factor(), 0.2);
        rig.engine.calibration().clear();
        QCOMPARE(rig.label(0), QStringLiteral("70.0 мм"));
    }

    // The size question does not hold the gesture: the answer sets the factor when it comes, and
    // only for the series the line was drawn on, and only while the engine exists.
    void calibrationAnsweredLater()
    {
        auto rig = std::make_unique<Rig>(0.7);
        rig->engine.calibration().setSeries(QStringLiteral("1.2.5"));
        rig->engine.setMode(MeasureCalibration);
        rig->drag({0, 0}, {200, 0});
        QVERIFY(rig->view.openQuestion);
        QCOMPARE(rig->engine.calibration().factor(), 0.0);
        std::exchange(rig->view.openQuestion, {})(50.0);
        QCOMPARE(rig->engine.calibration().factor(), 0.25);

        rig->drag({0, 10}, {100, 10});
        rig->engine.calibration().setSeries(QStringLiteral("1.2.6"));
        std::exchange(rig->view.openQuestion, {})(50.0);
        QCOMPARE(rig->engine.calibration().factor(), 0.0);

        rig->drag({0, 20}, {100, 20});
        const std::function<void(double)> late = std::exchange(rig->view.openQuestion, {});
        rig.reset();
        late(50.0); // nothing left to calibrate: no effect, no fault
        Rig fresh(0.7);
        fresh.engine.calibration().setSeries(QStringLiteral("1.2.6"));
        QCOMPARE(fresh.engine.calibration().factor(), 0.0);
    }

    // Comments are asked once the gesture is over and the view does not wait for them: the text
    // label (at the press) or the arrow's comment comes with the answer; an answer that finds the
    // records dropped (another series) or the engine gone is let go.
    void commentsAskedAfterTheGesture_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("dropFirst");
        QTest::addColumn<int>("records");
        QTest::newRow("text") << int(MeasureText) << false << 1;
        QTest::newRow("text, series changed meanwhile") << int(MeasureText) << true << 0;
        QTest::newRow("arrow") << int(MeasureArrow) << false << 1;
        QTest::newRow("arrow, series changed meanwhile") << int(MeasureArrow) << true << 0;
    }
    void commentsAskedAfterTheGesture()
    {
        QFETCH(int, mode);
        QFETCH(bool, dropFirst);
        QFETCH(int, records);
        const bool text = mode == MeasureText;
        auto rig = std::make_unique<Rig>();
        rig->engine.setMode(MeasurementMode(mode));
        rig->view.slice = 3;
        rig->press({20, 30});
        rig->move({40, 50});
        rig->move({60, 70});
        QVERIFY(rig->view.openComments.isEmpty()); // not while the button is down
        rig->release({60, 70});
        QCOMPARE(rig->view.commentTitles,
                 QStringList{text ? QStringLiteral("Текстовая метка") : QStringLiteral("Комментарий к стрелке")});
        QCOMPARE(rig->engine.count(), text ? 0 : 1);
        QCOMPARE(rig->engine.activeIndex(), -1);
        if (dropFirst)
            rig->engine.dropAll();
        rig->view.openComments.takeFirst()(QStringLiteral("киста"));
        QCOMPARE(rig->engine.count(), records);
        if (records) {
            const PanelMeasurement& m = rig->engine.records().at(0);
            QCOMPARE(m.mode, MeasurementMode(mode));
            QCOMPARE(m.sliceIndex, 3);
            QCOMPARE(m.points.first(), QPointF(20, 30));
            QCOMPARE(rig->label(0), QStringLiteral("киста"));
            QCOMPARE(rig->engine.selectedIndex(), 0);
        }

        // The next gesture is not held by the last one; a question left unanswered places nothing.
        rig->engine.dropAll();
        rig->press({80, 10});
        rig->move({90, 20});
        rig->move({100, 30});
        rig->release({100, 30});
        QCOMPARE(rig->view.openComments.size(), 1);
        QCOMPARE(rig->engine.count(), text ? 0 : 1);
        const auto late = rig->view.openComments.takeFirst();
        rig.reset();
        late(QStringLiteral("поздно")); // the engine is gone: no effect, no fault
    }

    // The lesion tool's line is reported and removed; tools that need source pixels are refused
    // without touching the records.
    // Non-square pixels: every tool measures each axis with its own spacing. Points are given in
    // millimetres and placed at pixels of a CT with Pixel Spacing 0.8\0.6 (rows 0.8 mm apart,
    // columns 0.6 mm) or a radiograph with only Imager Pixel Spacing 0.15\0.2.
    void anisotropicPixels_data()
    {
        QTest::addColumn<bool>("radiograph");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QPointF>>("millimetres");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("unit");
        const auto ct = [](const char* name, MeasurementMode mode, QList<QPointF> mm, double want, const char* unit) {
            QTest::newRow(name) << false << int(mode) << mm << want << QString::fromUtf8(unit);
        };
        const auto cr = [](const char* name, QList<QPointF> mm, double want) {
            QTest::newRow(name) << true << int(MeasureDistance) << mm << want << QStringLiteral("мм (детектор)");
        };
        ct("CT across 280", MeasureDistance, {{6, 8}, {286, 8}}, 280.0, "мм");
        ct("CT down 210", MeasureDistance, {{6, 8}, {6, 218}}, 210.0, "мм");
        ct("CT diagonal 300", MeasureDistance, {{6, 8}, {186, 248}}, 300.0, "мм");
        cr("CR across 300", {{2, 3}, {302, 3}}, 300.0);
        cr("CR down 300", {{2, 3}, {2, 303}}, 300.0);
        cr("CR diagonal 300", {{2, 3}, {182, 243}}, 300.0);
        ct("CT angle 45", MeasureAngle, {{60, 80}, {120, 80}, {120, 140}}, 45.0, "°");
        ct("CT Cobb 30", MeasureCobb, {{0, 8}, {60, 8}, {0, 80}, {60, 80 + 60 * std::tan(M_PI / 6)}}, 30.0, "°");
        ct("CT circle r 30", MeasureEllipseArea, {{60, 80}, {120, 140}}, M_PI * 900.0, "мм²");
        ct("CT square 30", MeasurePolygon, {{12, 16}, {42, 16}, {42, 46}, {12, 46}}, 900.0, "мм²");
    }

    void anisotropicPixels()
    {
        QFETCH(bool, radiograph);
        QFETCH(int, mode);
        QFETCH(QList<QPointF>, millimetres);
        QFETCH(double, expected);
        QFETCH(QString, unit);
        Rig rig;
        rig.view.row.pixelSpacingX = rig.view.row.pixelSpacingY = 0.0;
        if (radiograph) {
            rig.view.row.imagerPixelSpacingY = 0.15;
            rig.view.row.imagerPixelSpacingX = 0.2;
        } else {
            rig.view.row.pixelSpacingY = 0.8;
            rig.view.row.pixelSpacingX = 0.6;
        }
        const double sx = radiograph ? 0.2 : 0.6, sy = radiograph ? 0.15 : 0.8;
        QList<QPointF> p;
        for (const QPointF& mm : millimetres)
            p << QPointF(mm.x() / sx, mm.y() / sy);
        rig.engine.setMode(MeasurementMode(mode));
        if (mode == MeasurePolygon) {
            for (const QPointF& v : p)
                rig.click(v);
            rig.engine.doubleClick(rig.at(p.last()));
        } else {
            rig.drag(p[0], p[1]);
            if (mode == MeasureAngle)
                rig.drag(p[0], p[2]);
            else if (mode == MeasureCobb)
                rig.drag(p[2], p[3]);
        }
        QCOMPARE(rig.engine.count(), 1);
        const QString text = rig.label(0);
        const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("(\\d+\\.\\d)")).match(text);
        QVERIFY2(number.hasMatch(), qPrintable(text));
        const double got = number.captured(1).toDouble();
        QVERIFY2(std::abs(got - expected) <= 0.005 * expected, qPrintable(text));
        QVERIFY2(text.contains(unit), qPrintable(text));
    }

    // An ultrasound image has no pixel spacing: a ruler measures in the calibrated region holding
    // its ends (tissue in mm, a Doppler strip in seconds and cm/s) and in pixels elsewhere.
    void ultrasoundRulerTakesItsRegion()
    {
        QTemporaryDir dir;
        QString error;
        const QString path = ultrasoundfixture::write(dir.filePath(QStringLiteral("us.dcm")), &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        Rig rig(0.0);
        rig.view.row.filePath = path;
        rig.engine.setMode(MeasureDistance);
        rig.drag({20.5, 10.5}, {50.5, 50.5});
        rig.drag({10.5, 100.5}, {35.5, 85.5});
        rig.drag({20.5, 50.5}, {20.5, 100.5});
        QCOMPARE(rig.engine.count(), 3);
        QCOMPARE(rig.label(0), QStringLiteral("13.4 мм"));
        QCOMPARE(rig.label(1), QStringLiteral("Δt 0.250 с · Δv 30.00 см/с"));
        QVERIFY2(rig.label(2).contains(QStringLiteral("пикс")) && !rig.label(2).contains(QStringLiteral("мм")),
                 qPrintable(rig.label(2)));
    }

    // A calibration on non-square pixels fixes the size and keeps the rows' ratio: a vertical
    // line of 100 rows said to be 100 mm makes the columns 0.75 mm apart.
    void calibrationKeepsThePixelShape()
    {
        Rig rig;
        rig.view.row.pixelSpacingY = 0.8;
        rig.view.row.pixelSpacingX = 0.6;
        rig.engine.calibration().setSeries(QStringLiteral("1.2.4"));
        rig.engine.setMode(MeasureCalibration);
        rig.view.size = 100.0;
        rig.drag({20, 10}, {20, 110});
        QCOMPARE(rig.engine.calibration().factor(), 0.75);
        rig.engine.setMode(MeasureDistance);
        rig.drag({0, 200}, {100, 200});
        rig.drag({200, 0}, {200, 100});
        QCOMPARE(rig.label(0), QStringLiteral("75.0 мм"));
        QCOMPARE(rig.label(1), QStringLiteral("100.0 мм"));
    }

    void lesionLinesAndRefusal()
    {
        Rig rig;
        QSignalSpy lesion(&rig.engine, &MeasurementController::lesionLineDrawn);
        rig.engine.setMode(MeasureMsLesions);
        rig.drag({10, 10}, {30, 10});
        QCOMPARE(rig.engine.count(), 0);
        QCOMPARE(lesion.size(), 1);
        QCOMPARE(lesion[0][0].toPointF(), QPointF(10, 10));
        QCOMPARE(lesion[0][1].toPointF(), QPointF(30, 10));

        rig.engine.setMode(MeasureDistance);
        rig.view.refuse = true;
        rig.drag({10, 10}, {30, 10});
        QCOMPARE(rig.engine.count(), 0);
        QVERIFY(rig.view.refusals > 0);
    }

    // A label is read over any picture: over white its box is mostly the dark plate, with the
    // text on it; an empty label draws nothing.
    void labelsSitOnAPlate()
    {
        QGraphicsScene scene(0, 0, 240, 60);
        scene.setBackgroundBrush(Qt::white);
        QGraphicsView view(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(240, 60);
        QGraphicsSimpleTextItem* label =
            measureitems::addLabel(&scene, QStringLiteral("Узел: 10.0 мм"), QColor(0, 200, 255), QPointF(20, 20));
        QGraphicsSimpleTextItem* empty = measureitems::addLabel(&scene, QString(), QColor(0, 200, 255), QPointF(20, 45));
        view.show();
        const QImage shot = view.viewport()->grab().toImage();
        const auto darkShare = [&shot](const QRect& box) {
            int dark = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    dark += qGray(shot.pixel(x, y)) < 128;
            return double(dark) / (box.width() * box.height());
        };
        const QRect box = view.mapFromScene(label->sceneBoundingRect()).boundingRect();
        QVERIFY2(darkShare(box) > 0.6, qPrintable(QString::number(darkShare(box))));
        QCOMPARE(darkShare(QRect(view.mapFromScene(empty->scenePos()), QSize(20, 6))), 0.0);
    }
};

QW_TEST_CLASS(TestMeasureController)
#include "tst_measurecontroller.moc"
