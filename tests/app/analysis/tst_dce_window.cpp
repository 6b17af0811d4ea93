// The DCE window on fixture phases: curves and their types, the phase label, ROI removal and
// colours, the calculator's errors as labels, the chart's markers, and means checked by numpy.

#include "ContrastStudyFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "app/mpr/MprRig.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/ContrastLaunch.h"
#include "analysis/DceAnalysisWindow.h"
#include "analysis/DceSeriesGrouper.h"
#include "analysis/LungNoduleWindow.h"
#include "analysis/TimeIntensityCurveWidget.h"
#include "mpr/MprViewportWidget.h"
#include "services/wlhotkeys.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QScrollBar>
#include <QGraphicsView>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>

#include <functional>

namespace {

// Five phases a minute apart, 32 × 32, two slices. Three blocks: rising, plateau and washout;
// elsewhere a gradient so that a mean depends on exactly which pixels an ellipse takes.
const int kRise[] = {100, 200, 300, 400, 500};
const int kPlateau[] = {100, 400, 420, 410, 405};
const int kWashout[] = {100, 500, 400, 300, 250};

int dceValue(int x, int y, int phase)
{
    if (y >= 4 && y < 28) {
        if (x >= 2 && x < 10)
            return kRise[phase];
        if (x >= 12 && x < 20)
            return kPlateau[phase];
        if (x >= 22 && x < 30)
            return kWashout[phase];
    }
    return 3 * x + y + 50 * phase;
}

struct DceStudy {
    contraststudy::Study study;
    QString firstSeries;
    analysis::DceSeries series;

    explicit DceStudy(int slices = 2)
    {
        for (int p = 0; p < 5; ++p) {
            const QString uid = study.addSeries(10 + p, QStringLiteral("DCE %1").arg(p), 32,
                                                slices,
                                                [p](int x, int y, int) { return dceValue(x, y, p); }, 36000.0 + 60.0 * p);
            if (p == 0)
                firstSeries = uid;
        }
        series = analysis::DceSeriesGrouper::groupSeriesInStudy(&study.database, study.studyUid, firstSeries);
    }
};

MprViewportWidget::SerializableMeasurement roi(int slice, QPointF a, QPointF b)
{
    MprViewportWidget::SerializableMeasurement m;
    m.type = RoiHu;
    m.sliceIndex = slice;
    m.points = {a, b};
    return m;
}

} // namespace

class DceWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }

    void curveTypesAndLabels()
    {
        DceStudy s;
        QVERIFY2(s.series.isValid(), qPrintable(s.series.errorMessage));
        launch::Factories factories;
        contrastwindows::registerFactories(factories);
        std::unique_ptr<QWidget> made(factories.dce(s.series, "DCE <b>груди</b>", nullptr, 300, 600, db::InstanceRow()));
        auto* w = qobject_cast<DceAnalysisWindow*>(made.get());
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("DCE — DCE <b>груди</b>"));
        w->show();
        QCOMPARE(w->phaseLabel()->text(), QStringLiteral("1 / 5 (t = 0.0 с)"));
        w->phaseSlider()->setValue(1);
        QCOMPARE(w->phaseLabel()->text(), QStringLiteral("2 / 5 (t = 60.0 с)"));

        w->viewport()->importMeasurements(
            {roi(0, {3, 8}, {9, 20}), roi(0, {13, 8}, {19, 20}), roi(0, {23, 8}, {29, 20}), roi(0, {5, 5}, {5, 9})});
        QCOMPARE(w->rois().size(), 3);
        QTRY_VERIFY(!w->isReading());
        QStringList types;
        for (const DceAnalysisWindow::Roi& r : w->rois())
            types << QString::number(r.curve.curveType);
        QCOMPARE(types, (QStringList{"1", "2", "3"}));
        QCOMPARE(w->viewport()->measurementTexts(),
                 (QStringList{"ROI 1 · n=5", "ROI 2 · n=5", "ROI 3 · n=5", "ROI пуст"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->rois()[i].color, DceAnalysisWindow::roiPalette[i]);

        // The markers sit where the chart maps each usable point, in the ROI's colour.
        const QImage chart = testsupport::grabImage(w->curveWidget());
        const auto& curves = w->curveWidget()->curves();
        QCOMPARE(curves.size(), 3);
        QList<testsupport::PixelExpectation> expected;
        for (const DceCurveSeries& c : curves) {
            for (const analysis::DceCurvePoint& p : c.curve.points) {
                const auto at = TimeIntensityCurveWidget::mapPoint(curves, chart.size(), p.time, p.mean);
                QVERIFY(at);
                expected.append({at->toPoint(), c.color});
            }
        }
        // Points close to another curve's (all start at 100) may be painted over: left out.
        QString why;
        QList<testsupport::PixelExpectation> distinct;
        for (int i = 0; i < expected.size(); ++i) {
            bool shared = false;
            for (int j = 0; j < expected.size(); ++j)
                shared = shared || (j != i && (expected[j].at - expected[i].at).manhattanLength() < 8);
            if (!shared)
                distinct.append(expected[i]);
        }
        QVERIFY(distinct.size() >= 10);
        QVERIFY2(testsupport::pixelsMatch(chart, distinct, 30, &why), qPrintable(why));

        contraststudy::shoot(w, "dce");

        // Another slice has no ROI: the chart empties; back on slice 0 the curves return as stored.
        emit w->viewport()->sliceIndexRequested(1);
        QVERIFY(w->curveWidget()->curves().isEmpty());
        emit w->viewport()->sliceIndexRequested(0);
        QCOMPARE(w->curveWidget()->curves().size(), 3);
    }

    // The window opens on the image the viewer shows: its phase and slice, or the nearest slice
    // of an image the series does not hold, or the first slice when the viewer shows none.
    void opensOnTheViewersImage_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("slice");
        QTest::addColumn<QString>("how"); // the very frame, a copy elsewhere, nothing
        QTest::addColumn<int>("openPhase");
        QTest::addColumn<int>("openSlice");
        QTest::newRow("third slice of phase 4") << 3 << 2 << "frame" << 3 << 2;
        QTest::newRow("last slice of phase 1") << 0 << 3 << "frame" << 0 << 3;
        QTest::newRow("another file at slice 2") << 2 << 1 << "copy" << 0 << 1;
        QTest::newRow("nothing shown") << 2 << 1 << "none" << 0 << 0;
    }
    void opensOnTheViewersImage()
    {
        QFETCH(int, phase);
        QFETCH(int, slice);
        QFETCH(QString, how);
        QFETCH(int, openPhase);
        QFETCH(int, openSlice);
        DceStudy s(4);
        db::InstanceRow shown = s.series.phases[phase].slices[slice];
        if (how == "copy")
            shown.filePath = QStringLiteral("/elsewhere/other.dcm");
        else if (how == "none")
            shown = db::InstanceRow();
        launch::Factories factories;
        contrastwindows::registerFactories(factories);
        std::unique_ptr<QWidget> made(factories.dce(s.series, "T", nullptr, 0, 0, shown));
        auto* w = qobject_cast<DceAnalysisWindow*>(made.get());
        QVERIFY(w);
        QCOMPARE(w->currentSlice(), openSlice);
        QCOMPARE(w->phaseSlider()->value(), openPhase);
        QVERIFY(w->phaseLabel()->text().startsWith(QStringLiteral("%1 / 5").arg(openPhase + 1)));
        QCOMPARE(w->viewport()->sliceBar()->value(), openSlice);
        QCOMPARE(w->viewport()->currentSliceIndex(), openSlice);
        QCOMPARE(w->sliceLabel()->text(), QStringLiteral("Срез %1 / 4").arg(openSlice + 1));
        QTRY_VERIFY(!w->isReading());
    }

    // The wheel over the picture and the keys step the slice in the DCE and lung-nodule windows,
    // within the series, and «Срез N / M» follows.
    void wheelAndKeysStepSlices_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("DCE") << "dce";
        QTest::newRow("lung nodule") << "lung";
    }
    void wheelAndKeysStepSlices()
    {
        QFETCH(QString, window);
        DceStudy s(4);
        std::unique_ptr<QMainWindow> w;
        MprViewportWidget* view = nullptr;
        QLabel* label = nullptr;
        std::function<int()> current;
        if (window == "dce") {
            auto* dce = new DceAnalysisWindow(s.series, "T", nullptr, 0, 0, s.series.phases[0].slices[1]);
            w.reset(dce);
            view = dce->viewport();
            label = dce->sliceLabel();
            current = [dce] { return dce->currentSlice(); };
        } else {
            auto* lung = new LungNoduleWindow(s.series.phases[0].slices, 1, "T", nullptr, 0, 0);
            w.reset(lung);
            view = lung->viewport();
            label = lung->sliceLabel();
            current = [lung] { return lung->currentSlice(); };
        }
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(700, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The keys work without a click on the picture first.
        QCOMPARE(w->focusWidget(), view);
        // The window's slice, the view's slice and bar, and the text, as one line.
        const auto state = [&] {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(current())
                .arg(view->currentSliceIndex())
                .arg(view->sliceBar()->value())
                .arg(label->text());
        };
        const auto shown = [](int slice) { return QStringLiteral("%1 %1 %1 Срез %2 / 4").arg(slice).arg(slice + 1); };
        QCOMPARE(state(), shown(1));
        QWidget* surface = view->graphicsView()->viewport();
        const QPoint middle = surface->rect().center();
        mprrig::wheel(surface, middle, QPoint(0, -120)); // towards the user: the next slice
        QCOMPARE(state(), shown(2));
        for (int i = 0; i < 3; ++i)
            mprrig::wheel(surface, middle, QPoint(0, 120));
        QCOMPARE(state(), shown(0)); // the third turn finds no slice before the first
        const QList<std::pair<Qt::Key, int>> keys{{Qt::Key_Down, 1},   {Qt::Key_PageDown, 2}, {Qt::Key_End, 3},
                                                   {Qt::Key_Down, 3},   {Qt::Key_PageUp, 2},   {Qt::Key_Up, 1},
                                                   {Qt::Key_Home, 0}};
        for (const auto& [key, slice] : keys) {
            QTest::keyClick(view, key);
            QCOMPARE(state(), shown(slice));
        }
        contraststudy::shoot(w.get(), QStringLiteral("slices-") + window);
    }

    // Five ROIs drawn close together, each started on the label of the one before: every one is
    // drawn, and no label is left over another ROI or another label.
    void labelsNeverBlockTheNextRoi()
    {
        DceStudy s;
        DceAnalysisWindow w(s.series, "T", nullptr, 0, 0);
        w.resize(700, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(!w.isReading());
        MprViewportWidget& view = *w.viewport();
        QVERIFY(view.graphicsView()->transform().m11() > 8.0); // labels wider than the gaps
        QList<QRectF> drawn;
        for (int k = 0; k < 5; ++k) {
            const QRectF roi(QPointF(2 + 5 * k, 12 + 0.5 * k), QSizeF(3, 3));
            if (k > 0) {
                // Laid at its ROI's corner, as labels are elsewhere, the previous label would
                // cover this start point.
                QSizeF size;
                for (QGraphicsItem* item : view.graphicsView()->scene()->items())
                    if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
                        text && text->text().startsWith(QStringLiteral("ROI %1 ").arg(k)))
                        size = text->boundingRect().size();
                const QRectF corner(view.graphicsView()->mapFromScene(drawn.last().topLeft()), size);
                QVERIFY(corner.contains(view.graphicsView()->mapFromScene(roi.topLeft())));
            }
            mprrig::dragImage(view, roi.topLeft(), roi.bottomRight());
            drawn.append(roi);
            QCOMPARE(view.measurementCount(), k + 1);
        }
        QTRY_VERIFY(!w.isReading());
        QCOMPARE(w.rois().size(), 5);
        for (int k = 0; k < 5; ++k)
            QVERIFY(std::abs(w.rois()[k].ellipse.centerX - drawn[k].center().x()) < 0.2);
        QList<QRectF> labels;
        for (QGraphicsItem* item : view.graphicsView()->scene()->items()) {
            auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
            if (text && text->isVisible() && text->text().startsWith(QStringLiteral("ROI ")))
                labels.append(QRectF(view.graphicsView()->mapFromScene(text->pos()), text->boundingRect().size()));
        }
        QCOMPARE(labels.size(), 5);
        contraststudy::shoot(&w, "dce-labels");
        for (const QRectF& label : labels)
            for (const QRectF& roi : drawn) {
                const QRectF box = view.graphicsView()->mapFromScene(roi).boundingRect();
                QVERIFY2(!label.intersects(box), "a label covers an ROI");
            }
        // Nor over each other.
        for (int i = 0; i < labels.size(); ++i)
            for (int j = i + 1; j < labels.size(); ++j)
                QVERIFY2(!labels[i].intersects(labels[j]), qPrintable(QStringLiteral("labels %1 and %2").arg(i).arg(j)));
    }

    // Three ROIs, the first removed: the others keep their colours and image labels, the legend
    // renumbers them, and the next ROI takes the colour of the former third.
    void removalAndColours()
    {
        DceStudy s;
        DceAnalysisWindow w(s.series, "T", nullptr, 0, 0);
        w.viewport()->importMeasurements({roi(0, {3, 8}, {9, 20}), roi(0, {13, 8}, {19, 20}), roi(0, {23, 8}, {29, 20})});
        QTRY_VERIFY(!w.isReading());
        // The outlines are drawn in the ROIs' palette colours, also after a selection comes and goes.
        for (int selected : {-1, 1, -1}) {
            w.viewport()->selectMeasurement(selected);
            QMap<double, QColor> outlines; // by left edge
            for (QGraphicsItem* item : w.viewport()->graphicsView()->scene()->items()) {
                auto* e = qgraphicsitem_cast<QGraphicsEllipseItem*>(item);
                if (e && !(e->flags() & QGraphicsItem::ItemIgnoresTransformations))
                    outlines.insert(e->rect().left(), e->pen().color());
            }
            const QColor white(255, 255, 255);
            QCOMPARE(outlines.values(), (QList<QColor>{DceAnalysisWindow::roiPalette[0],
                                                       selected == 1 ? white : DceAnalysisWindow::roiPalette[1],
                                                       DceAnalysisWindow::roiPalette[2]}));
        }
        w.viewport()->removeMeasurement(0);
        QCOMPARE(w.rois().size(), 2);
        QCOMPARE(w.rois()[0].color, DceAnalysisWindow::roiPalette[1]);
        QCOMPARE(w.rois()[1].color, DceAnalysisWindow::roiPalette[2]);
        QCOMPARE(w.viewport()->measurementTexts(), (QStringList{"ROI 2 · n=5", "ROI 3 · n=5"}));
        QCOMPARE(w.curveWidget()->curves().size(), 2);
        w.viewport()->importMeasurements({roi(0, {3, 8}, {9, 20})});
        QCOMPARE(w.rois().last().color, DceAnalysisWindow::roiPalette[2]);
        // Editing the second ROI again keeps its slot: still three ROIs.
        QCOMPARE(w.onRoiDrawn(0, QRectF(13, 8, 4, 4), 1), QStringLiteral("ROI 2 · n=5"));
        QCOMPARE(w.rois().size(), 3);

        w.clearAllRois();
        QVERIFY(w.rois().isEmpty());
        QCOMPARE(w.viewport()->measurementCount(), 0);
        w.viewport()->importMeasurements({roi(0, {3, 8}, {9, 20})});
        QCOMPARE(w.rois().first().color, DceAnalysisWindow::roiPalette[0]);
    }

    // «Экспорт…»: the slice with its ROI above the chart in one PNG at the chosen path, read back
    // pixel for pixel; a path that cannot be written gives the warning, not silence.
    void exportSnapshot()
    {
        DceStudy s;
        DceAnalysisWindow w(s.series, "T", nullptr, 0, 0);
        w.resize(700, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.viewport()->importMeasurements({roi(0, {3, 8}, {9, 20})});
        QTRY_VERIFY(!w.isReading());
        const QImage image = w.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage chart = w.curveWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTemporaryDir dir;
        const QString path = dir.filePath("dce.png");
        const auto saveAs = [](const QString& target) {
            return [target](QWidget* dialog) {
                auto* files = qobject_cast<QFileDialog*>(dialog);
                QVERIFY(files);
                testsupport::chooseFile(files, target);
                static_cast<QDialog*>(files)->accept(); // public on the base
            };
        };
        testsupport::whenModal(saveAs(path));
        w.exportSnapshot();
        QImage saved(path);
        QVERIFY(!saved.isNull());
        saved = saved.convertToFormat(QImage::Format_RGB32);
        // Under a band naming the patient: dark text on white.
        const int composedWidth = std::max(image.width(), chart.width());
        const int band = saved.height() - (image.height() + chart.height() + 10);
        QVERIFY2(band > 10, qPrintable(QString::number(band)));
        QVERIFY(saved.width() >= composedWidth);
        int ink = 0;
        for (int y = 0; y < band - 1; ++y)
            for (int x = 0; x < saved.width(); ++x)
                ink += qGray(saved.pixel(x, y)) < 100;
        QVERIFY2(ink > 50, qPrintable(QString::number(ink)));
        QVERIFY(analysiswindows::patientHeader(s.series.phases.first().slices).contains(QStringLiteral("ID: ")));
        const int ix = (composedWidth - image.width()) / 2, cx = (composedWidth - chart.width()) / 2;
        for (int k = 0; k < 64; ++k) {
            const QPoint a((k * 37) % image.width(), (k * 53) % image.height());
            QCOMPARE(saved.pixel(a + QPoint(ix, band)), image.pixel(a));
            const QPoint b((k * 41) % chart.width(), (k * 29) % chart.height());
            QCOMPARE(saved.pixel(b + QPoint(cx, band + image.height() + 10)), chart.pixel(b));
        }

        QString warning;
        testsupport::whenModal([&](QWidget* dialog) {
            saveAs(dir.filePath("missing/folder/dce.png"))(dialog);
            testsupport::whenModal([&warning](QWidget* next) {
                if (auto* box = qobject_cast<QMessageBox*>(next)) {
                    warning = box->text();
                    box->accept();
                }
            });
        });
        w.exportSnapshot();
        QCOMPARE(warning, QStringLiteral("Не удалось сохранить файл."));

        // Its ROI would be lost: closing asks, and No keeps the window and the ROI.
        QString question;
        testsupport::whenModal([&question](QWidget* box) {
            question = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        QVERIFY(!w.close());
        QCOMPARE(question, QStringLiteral("Закрыть окно? Обведённые области и результаты будут потеряны."));
        QVERIFY(w.isVisible());
        QCOMPARE(w.rois().size(), 1);
    }

    void hotkeys()
    {
        DceStudy s;
        DceAnalysisWindow w(s.series, "T", nullptr, 0, 0);
        wlhotkeys::Target t;
        QVERIFY(wlhotkeys::targetFor(&w, t));
        double c = 0, width = 0;
        QVERIFY(!t.read(c, width));
        t.apply(40, 0.4);
        QVERIFY(t.read(c, width));
        QCOMPARE(c, 40.0);
        QCOMPARE(width, 1.0);
        t.reset();
        QVERIFY(!t.read(c, width));
    }

    // An ROI drawn on a slice whose frames are not read yet waits for them, without reading on
    // this thread: its label shows the phase count at once and takes the warning mark once a phase
    // proves unreadable; the chart shows the curve only when it is complete.
    void curveFollowsTheFrames()
    {
        DceStudy s;
        analysis::DceSeries series = s.series;
        analysis::DceCurveCalculator::clearFrameCache();
        series.phases[2].slices[1].filePath += QStringLiteral(".missing");
        DceAnalysisWindow w(series, "T", nullptr, 0, 0);
        QTRY_VERIFY(!w.isReading()); // slice 0 read ahead
        emit w.viewport()->sliceIndexRequested(1);
        w.viewport()->importMeasurements({roi(1, {3, 8}, {9, 20})});
        QCOMPARE(w.rois().size(), 1);
        QVERIFY(w.rois()[0].pending);
        QVERIFY(w.rois()[0].curve.points.isEmpty());
        QVERIFY(w.curveWidget()->curves().isEmpty());
        QCOMPARE(w.viewport()->measurementTexts(), QStringList{"ROI 1 · n=5"});
        QTRY_VERIFY(!w.isReading());
        QCOMPARE(w.viewport()->measurementTexts(), QStringList{"ROI 1 · n=5 ⚠"});
        QCOMPARE(w.rois()[0].curve.points.size(), 5);
        QCOMPARE(w.rois()[0].curve.points[2].pixelCount, 0);
        QCOMPARE(w.rois()[0].curve.points[4].mean, 500.0);
        QCOMPARE(w.curveWidget()->curves().size(), 1);
        // The slice is read now: the next ROI on it has its curve at once.
        w.viewport()->importMeasurements({roi(1, {13, 8}, {19, 20})});
        QVERIFY(!w.rois()[1].pending);
        QCOMPARE(w.rois()[1].curve.points.size(), 5);
    }

    // A phase with fewer slices: an ROI on a slice it lacks reads the calculator's error.
    void unequalSliceCounts()
    {
        // The study grouper wants equal counts; a split series may have them unequal.
        DceStudy s;
        analysis::DceSeries series = s.series;
        series.phases[4].slices = series.phases[4].slices.mid(0, 1);
        DceAnalysisWindow w(series, "T", nullptr, 0, 0);
        const QString label = w.onRoiDrawn(1, QRectF(3, 8, 6, 12), 0);
        QCOMPARE(label, analysis::DceCurveCalculator::computeCurve(series, 1, {6, 14, 3, 6}).errorMessage);
        QVERIFY(label.contains(QStringLiteral("разное число срезов")));
        QCOMPARE(w.rois().size(), 1);
        QVERIFY(w.rois()[0].curve.points.isEmpty());
    }

    // One series whose instances carry Temporal Position Index 1 … 3: phases by number.
    void splitSeriesPhaseNumbers()
    {
        contraststudy::Study study;
        const QString uid = study.addSeries(1, "TPI", 16, 6, [](int x, int, int z) { return x + 100 * (z / 2); }, -1.0,
                                            0.0, [](fixtures::SeriesPlan& plan) {
                                                for (int k = 0; k < 6; ++k)
                                                    plan.positions.append({0.0, 0.0, 2.0 * (k % 2)});
                                                plan.customize = [](DcmDataset& ds, int slice) {
                                                    ds.putAndInsertUint32(DCM_TemporalPositionIndex, Uint32(slice / 2 + 1));
                                                };
                                            });
        const analysis::DceSeries series = analysis::DceSeriesGrouper::groupSingleSeries(study.rows(uid));
        QVERIFY2(series.isValid(), qPrintable(series.errorMessage));
        DceAnalysisWindow w(series, "T", nullptr, 0, 0);
        w.phaseSlider()->setValue(2);
        QCOMPARE(w.phaseLabel()->text(), QStringLiteral("3 / 3 (фаза №3)"));
        w.viewport()->importMeasurements({roi(0, {2, 2}, {8, 8})});
        QTRY_VERIFY(!w.isReading());
        QVERIFY(w.rois()[0].curve.timeInPhaseNumbers);
    }

    // Each phase's mean equals numpy's over the same ellipse pixels of the same files.
    void meansAgainstNumpy()
    {
        DceStudy s;
        DceAnalysisWindow w(s.series, "T", nullptr, 0, 0);
        const QRectF rect(4.3, 1.7, 21.4, 9.2);
        w.viewport()->importMeasurements({roi(1, rect.topLeft(), rect.bottomRight())});
        QCOMPARE(w.rois().size(), 1);
        QTRY_VERIFY(!w.isReading());
        QStringList files;
        for (const analysis::DcePhase& p : s.series.phases)
            files << p.slices[1].filePath;
        const QString script = QStringLiteral(
            "import sys, numpy as np, pydicom\n"
            "cx, cy, rx, ry = %1, %2, %3, %4\n"
            "for f in sys.argv[1:]:\n"
            "    d = pydicom.dcmread(f)\n"
            "    a = d.pixel_array.astype(float) * float(d.RescaleSlope) + float(d.RescaleIntercept)\n"
            "    y, x = np.mgrid[0:a.shape[0], 0:a.shape[1]]\n"
            "    m = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1\n"
            "    print(repr(a[m].mean()))\n")
                                   .arg(rect.center().x(), 0, 'g', 17)
                                   .arg(rect.center().y(), 0, 'g', 17)
                                   .arg(rect.width() / 2, 0, 'g', 17)
                                   .arg(rect.height() / 2, 0, 'g', 17);
        bool ok = false;
        const QStringList means =
            testsupport::runTool("/usr/bin/python3", QStringList{"-c", script} + files, &ok).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(ok && means.size() == 5, "numpy reference failed");
        const auto& points = w.rois()[0].curve.points;
        for (int p = 0; p < 5; ++p)
            QVERIFY2(std::abs(points[p].mean - means[p].toDouble()) < 1e-9,
                     qPrintable(QStringLiteral("phase %1: %2 vs %3").arg(p).arg(points[p].mean).arg(means[p])));
    }
};

QW_TEST_CLASS(DceWindowTest)
#include "tst_dce_window.moc"
