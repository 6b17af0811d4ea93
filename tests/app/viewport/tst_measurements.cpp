// Measurements drawn with real pointer events through the panel's viewport, on fixture series
// whose pixel values and spacing the test knows.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "render/RawPixelSampler.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/QuickTools.h"
#include "widgets/CommentInputDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <optional>

namespace {

constexpr int kSide = 64;
using PatientPoints = QList<std::array<double, 3>>;
constexpr double kIntercept = -1000.0;

// Stored value of pixel (x, y) on slice k; the modality value adds the intercept.
int storedValue(int x, int y, int k)
{
    return x + kSide * y + 7 * k;
}

fixtures::SeriesPlan plan(double rowSpacing, double columnSpacing, bool geometry = true)
{
    fixtures::SeriesPlan p;
    p.rows = kSide;
    p.columns = kSide;
    p.slices = 3;
    p.rowSpacing = rowSpacing;
    p.columnSpacing = columnSpacing;
    p.writeGeometry = geometry;
    p.origin = {10.0, 20.0, 30.0};
    p.rescaleIntercept = kIntercept;
    p.windowCenter = 1000;
    p.windowWidth = 4000;
    p.pixel = storedValue;
    return p;
}

struct Stats {
    double sum = 0, sumSq = 0, min = 1e300, max = -1e300;
    int n = 0;
    void add(double v)
    {
        sum += v;
        sumSq += v * v;
        min = std::min(min, v);
        max = std::max(max, v);
        ++n;
    }
    QString text() const
    {
        if (n == 0)
            return QStringLiteral("ROI пуст");
        const double mean = sum / n;
        const double sd = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
        return QStringLiteral("Mean %1  Min %2  Max %3  SD %4  (n=%5)")
            .arg(QString::number(mean, 'f', 1), QString::number(min, 'f', 0), QString::number(max, 'f', 0), QString::number(sd, 'f', 1))
            .arg(n);
    }
};

// The area line under an ellipse's statistics, on the fixture's 0.5 mm pixels.
QString areaLine(const QRectF& r) { return QStringLiteral("\nS=%1 мм²").arg(QString::number(M_PI * r.width() * r.height() / 16, 'f', 1)); }
// The fixture's values inside an axis-aligned ellipse, pixel corners tested, and its area.
QString expectedEllipse(const QRectF& r, int slice)
{
    Stats s;
    const double cx = r.center().x(), cy = r.center().y(), rx = r.width() / 2, ry = r.height() / 2;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (rx > 0 && ry > 0 && dx * dx + dy * dy <= 1.0)
                s.add(storedValue(x, y, slice) + kIntercept);
        }
    }
    return s.text() + areaLine(r);
}

// The fixture's values whose pixel centres lie inside the contour (even-odd).
QString expectedContour(const QList<QPointF>& contour, int slice)
{
    Stats s;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const QPointF c(x + 0.5, y + 0.5);
            bool inside = false;
            for (int i = 0, j = int(contour.size()) - 1; i < contour.size(); j = i++) {
                const QPointF a = contour[i], b = contour[j];
                if ((a.y() > c.y()) != (b.y() > c.y()) && c.x() < (b.x() - a.x()) * (c.y() - a.y()) / (b.y() - a.y()) + a.x())
                    inside = !inside;
            }
            if (inside)
                s.add(storedValue(x, y, slice) + kIntercept);
        }
    }
    return s.text();
}

// Pointer events sent to the viewport the panel filters, as a user's mouse would.
struct Pointer {
    QWidget* viewport = nullptr;
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
    void press(QPoint at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void move(QPoint at, Qt::MouseButtons held = Qt::LeftButton) { send(QEvent::MouseMove, at, Qt::NoButton, held); }
    void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void click(QPoint at)
    {
        press(at);
        release(at);
    }
    void doubleClick(QPoint at)
    {
        click(at);
        send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        release(at);
    }
    void drag(QPoint from, QPoint to)
    {
        press(from);
        move(to);
        release(to);
    }
    void wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWheelEvent e(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
    }
};

QString labelOf(const ImageViewportWidget& panel, int index)
{
    const auto m = panel.measurementController()->exportable(index);
    return m ? m->labelText : QStringLiteral("<none>");
}

// The dialog of type D the panel left open when a gesture ended (the gesture itself returned
// at once), or null.
template <typename D>
D* openDialog(const ImageViewportWidget& panel)
{
    for (D* d : panel.findChildren<D*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Answers the open ruler calibration question; the size it showed goes to *shown.
void answerCalibration(const ImageViewportWidget& panel, std::optional<double> size, double* shown = nullptr)
{
    auto* dialog = openDialog<QInputDialog>(panel);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Калибровка линейки"));
    QVERIFY(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
    if (shown)
        *shown = dialog->doubleValue();
    if (!size) {
        dialog->reject();
        return;
    }
    dialog->setDoubleValue(*size);
    dialog->accept();
}

} // namespace

class TestMeasurements : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> halfMm;   // 0.5 x 0.5
    QList<db::InstanceRow> unequal;  // rows 0.6 mm apart, columns 0.4 mm
    QList<db::InstanceRow> bare;     // no geometry, no spacing
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1125.4242");

    QList<db::InstanceRow> rows(const QString& sub, const fixtures::SeriesPlan& p)
    {
        return testsupport::archiveRows(fixtures::writeSeries(dir.filePath(sub), p).files);
    }

    // A panel with the image at one screen pixel per image pixel, so that drawn lengths are exact.
    std::unique_ptr<ImageViewportWidget> panelFor(const QList<db::InstanceRow>& series, const QString& seriesUid = QString(),
                                                  double scale = 1.0)
    {
        auto panel = std::make_unique<ImageViewportWidget>();
        panel->resize(414, 400);
        panel->show();
        db::SeriesOverlayInfo info;
        info.seriesInstanceUid = seriesUid;
        panel->loadSeries(series, info);
        QGraphicsView* view = panel->graphicsView();
        view->setTransform(QTransform::fromScale(scale, scale));
        view->centerOn(kSide / 2.0, kSide / 2.0);
        return panel;
    }

    static QPoint at(ImageViewportWidget& panel, QPointF imagePoint)
    {
        return panel.graphicsView()->mapFromScene(imagePoint);
    }
    static QPointF scene(ImageViewportWidget& panel, QPoint viewPoint)
    {
        return panel.graphicsView()->mapToScene(viewPoint);
    }
    static Pointer pointer(ImageViewportWidget& panel) { return Pointer{panel.graphicsView()->viewport()}; }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        halfMm = rows(QStringLiteral("half"), plan(0.5, 0.5));
        unequal = rows(QStringLiteral("unequal"), plan(0.6, 0.4));
        bare = rows(QStringLiteral("bare"), plan(1.0, 1.0, false));
        QCOMPARE(halfMm.size(), 3);
        QCOMPARE(unequal.size(), 3);
        QCOMPARE(bare.size(), 3);
    }

    void init() { testsupport::clearSettings(); }

    void lengthLabels_data()
    {
        QTest::addColumn<int>("series");
        QTest::addColumn<QPoint>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("0.5 x 0.5") << 0 << QPoint(100, 0) << QStringLiteral("50.0 мм");
        // Pixel Spacing 0.6\\0.4: rows 0.6 mm apart, columns 0.4 mm; each axis its own.
        QTest::newRow("0.6\\0.4 across") << 1 << QPoint(100, 0) << QStringLiteral("40.0 мм");
        QTest::newRow("0.6\\0.4 down") << 1 << QPoint(0, 100) << QStringLiteral("60.0 мм");
        QTest::newRow("0.6\\0.4 diagonal") << 1 << QPoint(60, 80) << QStringLiteral("53.7 мм");
        QTest::newRow("no spacing") << 2 << QPoint(100, 0) << QStringLiteral("100.0 px");
    }

    // A line of image pixels; it starts at the press, not where the threshold was crossed.
    void lengthLabels()
    {
        QFETCH(int, series);
        QFETCH(QPoint, step);
        QFETCH(QString, label);
        auto panel = panelFor(QList<QList<db::InstanceRow>>{halfMm, unequal, bare}[series]);
        Pointer ptr = pointer(*panel);
        const QPoint a = at(*panel, {-10, -10});
        ptr.press(a);
        ptr.move(a + QPoint(0, 3));
        QCOMPARE(panel->measurementController()->count(), 0); // under 4 pixels: nothing yet
        ptr.move(a + step);
        ptr.release(a + step);
        QCOMPARE(panel->measurementController()->count(), 1);
        const auto m = panel->measurementController()->exportable(0);
        QVERIFY(m);
        QCOMPARE(m->mode, MeasureDistance);
        QCOMPARE(m->points.first(), scene(*panel, a));
        QCOMPARE(m->labelText, label);
        QCOMPARE(panel->measurementController()->selectedIndex(), 0);
    }

    // Short presses draw nothing; a line dragged back onto its start reads zero, not NaN.
    void degenerateLines()
    {
        auto panel = panelFor(halfMm);
        Pointer ptr = pointer(*panel);
        const QPoint a = at(*panel, {20, 20});
        ptr.press(a);
        ptr.move(a + QPoint(2, 1));
        ptr.release(a + QPoint(2, 1));
        QCOMPARE(panel->measurementController()->count(), 0);

        ptr.press(a);
        ptr.move(a + QPoint(10, 0));
        ptr.move(a);
        ptr.release(a);
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("0.0 мм"));

        // Far outside the image the tools measure like anywhere else.
        ptr.drag(at(*panel, {-150, -150}), at(*panel, {-150, -50}));
        QCOMPARE(labelOf(*panel, 1), QStringLiteral("50.0 мм"));
    }

    // A right angle and a Cobb pair; the second arm starts with a click and follows the pointer,
    // and a press on another record or on the waiting record's own line never selects it.
    void anglesAndCobb()
    {
        auto panel = panelFor(bare);
        Pointer ptr = pointer(*panel);
        ptr.drag(at(*panel, {0, 60}), at(*panel, {60, 60})); // a distance line to land on later
        QCOMPARE(panel->measurementController()->count(), 1);

        panel->setMeasurementMode(MeasureAngle);
        const QPoint vertex = at(*panel, {10, 40});
        ptr.drag(vertex, vertex + QPoint(40, 0));
        QCOMPARE(panel->measurementController()->count(), 2);
        QVERIFY(!panel->measurementController()->exportable(1)); // still being drawn

        ptr.click(vertex + QPoint(5, -20)); // starts the second arm at the vertex
        ptr.move(vertex + QPoint(7, -25), Qt::NoButton);
        QVERIFY(!panel->measurementController()->exportable(1));
        QCOMPARE(panel->measurementController()->forSlice(0).at(1).points.size(), 3);
        QCOMPARE(panel->measurementController()->forSlice(0).at(1).points.at(2), scene(*panel, vertex + QPoint(7, -25)));

        // The second arm pressed on the distance line: it starts the arm, it selects nothing.
        const QPoint onLine = at(*panel, {30, 60});
        ptr.press(onLine);
        ptr.move(onLine + QPoint(0, -10));
        ptr.move(vertex + QPoint(0, -30));
        ptr.release(vertex + QPoint(0, -30));
        QCOMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(labelOf(*panel, 1), QStringLiteral("90.0°"));
        QCOMPARE(panel->measurementController()->exportable(1)->points.at(2), scene(*panel, vertex + QPoint(0, -30)));
        QCOMPARE(panel->measurementController()->selectedIndex(), 1);

        panel->setMeasurementMode(MeasureCobb);
        const QPoint start = at(*panel, {-20, 0});
        ptr.drag(start, start + QPoint(60, 0));
        // Second line pressed on the first line itself.
        ptr.press(start + QPoint(30, 0));
        ptr.move(start + QPoint(30, 10));
        ptr.move(start + QPoint(30 - 40, -40));
        ptr.release(start + QPoint(30 - 40, -40));
        QCOMPARE(panel->measurementController()->count(), 3);
        QCOMPARE(labelOf(*panel, 2), QStringLiteral("Cobb 45.0°"));

        // A waiting record removed from outside: the next drag starts afresh.
        const QPoint free = at(*panel, {-20, 100});
        ptr.drag(free, free + QPoint(0, 50));
        QCOMPARE(panel->measurementController()->count(), 4);
        panel->measurementController()->remove(3);
        ptr.drag(free, free + QPoint(50, 50));
        QCOMPARE(panel->measurementController()->count(), 4);
        QCOMPARE(panel->measurementController()->forSlice(0).at(3).points.size(), 2);
    }

    // Ellipse and freehand statistics equal the fixture's own values; a handle drag recomputes.
    void roiStatistics()
    {
        auto panel = panelFor(halfMm);
        panel->showSlice(1);
        Pointer ptr = pointer(*panel);
        panel->setMeasurementMode(MeasureRoiEllipse);
        const QPoint a = at(*panel, {10.3, 12.6}), b = at(*panel, {31.2, 40.1});
        ptr.drag(a, b);
        const QRectF r = QRectF(scene(*panel, a), scene(*panel, b)).normalized();
        QCOMPARE(labelOf(*panel, 0), expectedEllipse(r, 1));
        QVERIFY(labelOf(*panel, 0).contains(QStringLiteral("(n=")));

        // Drag the lower-right grip; the label waits, then shows the new region's values.
        const QPoint c = at(*panel, {50, 44});
        ptr.press(b);
        ptr.move(c);
        QCOMPARE(panel->measurementController()->forSlice(1).at(0).labelText, QStringLiteral("отпустите для пересчёта HU…"));
        ptr.release(c);
        QCOMPARE(labelOf(*panel, 0), expectedEllipse(QRectF(scene(*panel, a), scene(*panel, c)).normalized(), 1));

        panel->setMeasurementMode(MeasureFreehandRoi);
        const QList<QPoint> path{at(*panel, {5, 50}), at(*panel, {25, 52}), at(*panel, {30, 62}), at(*panel, {12, 60.5})};
        ptr.press(path[0]);
        for (int i = 1; i < path.size(); ++i)
            ptr.move(path[i]);
        ptr.release(path.last());
        const auto contour = panel->measurementController()->exportable(1);
        QVERIFY(contour);
        QCOMPARE(contour->points.size(), 5); // press point, three moves, the release
        QCOMPARE(contour->labelText, expectedContour(contour->points, 1));

        // Wholly outside the image: no pixel.
        panel->setMeasurementMode(MeasureRoiEllipse);
        const QPoint d = at(*panel, {-60, -60}), e = at(*panel, {-20, -30});
        ptr.drag(d, e);
        QCOMPARE(labelOf(*panel, 2), QStringLiteral("ROI пуст") + areaLine(QRectF(scene(*panel, d), scene(*panel, e)).normalized()));
    }

    // A slice whose pixels cannot be read: the sampler's reason, and the record stays editable.
    void unreadablePixels()
    {
        const QString broken = dir.filePath(QStringLiteral("broken.dcm"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x'));
        f.close();
        db::InstanceRow row = halfMm.first();
        row.filePath = broken;
        auto panel = panelFor({row});
        panel->setMeasurementMode(MeasureRoiEllipse);
        Pointer ptr = pointer(*panel);
        const QPoint a = at(*panel, {0, 0}), b = at(*panel, {20, 20});
        ptr.drag(a, b);
        render::RawPixelSampler sampler;
        QString error;
        QVERIFY(!sampler.load(broken, 0, &error));
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("HU недоступно: %1").arg(error) + areaLine(QRectF(scene(*panel, a), scene(*panel, b)).normalized()));
    }

    // Polygon, smoothed contour and ellipse area labels; a polygon of two points is dropped.
    void areaLabels()
    {
        auto panel = panelFor(bare);
        Pointer ptr = pointer(*panel);
        for (MeasurementMode mode : {MeasurePolygon, MeasureSmoothContour}) {
            panel->setMeasurementMode(mode);
            const QPoint o = at(*panel, {mode == MeasurePolygon ? 0.0 : -80.0, 0});
            ptr.click(o);
            ptr.move(o + QPoint(15, 2), Qt::NoButton);
            ptr.click(o + QPoint(30, 0));
            ptr.doubleClick(o + QPoint(0, 40));
        }
        QCOMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("S=600.0 px²  P=120.0 px"));
        QCOMPARE(labelOf(*panel, 1), QStringLiteral("S=600.0 px²  P=120.0 px"));

        panel->setMeasurementMode(MeasurePolygon);
        ptr.click(at(*panel, {50, 50}));
        ptr.doubleClick(at(*panel, {60, 50}));
        QCOMPARE(panel->measurementController()->count(), 2);

        panel->setMeasurementMode(MeasureEllipseArea);
        const QPoint e = at(*panel, {-100, 80});
        ptr.drag(e, e + QPoint(20, 10));
        QCOMPARE(labelOf(*panel, 2), QStringLiteral("S=157.1 px²  P=48.4 px"));

        // Switching the tool drops a figure being drawn.
        panel->setMeasurementMode(MeasurePolygon);
        ptr.click(at(*panel, {100, 120})); // clear of the ellipse's label
        QCOMPARE(panel->measurementController()->count(), 4);
        QVERIFY(!panel->measurementController()->exportable(3));
        QCOMPARE(panel->measurementController()->forSlice(0).size(), 4);
        panel->setMeasurementMode(MeasureDistance);
        QCOMPARE(panel->measurementController()->count(), 3);
    }

    // A ruler on an image without spacing, the factor kept per series, bad stored values ignored.
    void calibration()
    {
        auto panel = panelFor(bare, uid, 2.0);
        Pointer ptr = pointer(*panel);
        panel->setMeasurementMode(MeasureCalibration);
        ptr.drag(at(*panel, {10, 10}), at(*panel, {10, 10}) + QPoint(5, 0)); // 2.5 image pixels
        auto* info = openDialog<QMessageBox>(*panel);
        QVERIFY(info);
        QCOMPARE(info->text(), QStringLiteral("Линия слишком короткая — проведите её от края до края объекта известного размера."));
        info->accept();
        QCOMPARE(panel->measurementController()->calibration().factor(), 0.0);
        QCOMPARE(panel->measurementController()->count(), 0);

        panel->graphicsView()->setTransform(QTransform());
        ptr.drag(at(*panel, {-70, 10}), at(*panel, {130, 10}));
        QCOMPARE(panel->measurementController()->count(), 0); // the calibration line goes at release
        QCOMPARE(panel->measurementController()->calibration().factor(), 0.0); // not before the size is given
        double shown = 0.0;
        answerCalibration(*panel, 25.0, &shown);
        QCOMPARE(shown, 25.0);
        QCOMPARE(panel->measurementController()->calibration().factor(), 0.125);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/calibration/") + uid).toDouble(), 0.125);
        QVERIFY(panel->cornerLabels()[2]->text().contains(QStringLiteral("Калибровка: 0.1250 мм/пикс")));

        panel->setMeasurementMode(MeasureDistance);
        ptr.drag(at(*panel, {-20, 30}), at(*panel, {80, 30}));
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("12.5 мм"));
        panel->measurementController()->calibration().clear();
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("100.0 px"));
        QVERIFY(!QSettings().contains(QStringLiteral("viewer/calibration/") + uid));

        // A series UID that is not a DICOM UID keys no setting; the factor lasts for the session.
        const QString crafted = QStringLiteral("1.2/../../toolbar");
        auto other = panelFor(bare, crafted);
        Pointer ptr2 = pointer(*other);
        other->setMeasurementMode(MeasureCalibration);
        ptr2.drag(at(*other, {0, 0}), at(*other, {100, 0}));
        answerCalibration(*other, 10.0, &shown);
        QCOMPARE(shown, 25.0); // the last size entered
        QCOMPARE(other->measurementController()->calibration().factor(), 0.1);
        QCOMPARE(QSettings().allKeys().filter(QStringLiteral("calibration/")).size(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/calibrationLastSizeMm")).toDouble(), 10.0);
        // The next calibration, in any panel, opens at the size last entered, not the default.
        double reopenedAt = 0.0;
        panel->setMeasurementMode(MeasureCalibration);
        ptr.drag(at(*panel, {0, 60}), at(*panel, {100, 60}));
        answerCalibration(*panel, std::nullopt, &reopenedAt);
        QCOMPARE(reopenedAt, 10.0);
        QCOMPARE(panel->measurementController()->calibration().factor(), 0.0);
        // An answer given after the panel has let its series go calibrates nothing.
        ptr.drag(at(*panel, {0, 60}), at(*panel, {100, 60}));
        panel->clear();
        answerCalibration(*panel, 30.0);
        QCOMPARE(panel->measurementController()->calibration().factor(), 0.0);
        QVERIFY(!QSettings().contains(QStringLiteral("viewer/calibration/") + uid));

        // Stored values that are not a usable factor read as none.
        for (const QVariant& bad : {QVariant(0), QVariant(-0.3), QVariant(QStringLiteral("nan")), QVariant(QStringLiteral("abc")),
                                    QVariant(QStringLiteral("inf"))}) {
            QSettings().setValue(QStringLiteral("viewer/calibration/") + uid, bad);
            auto p = panelFor(bare, uid);
            QCOMPARE(p->measurementController()->calibration().factor(), 0.0);
            QVERIFY(!p->measurementController()->pixelScale().millimetres);
        }
    }

    // Handles and labels edit the selected record; Delete selects a neighbour only on this slice.
    void editAndDelete()
    {
        auto panel = panelFor(halfMm);
        Pointer ptr = pointer(*panel);
        const QPoint a = at(*panel, {0, 10});
        ptr.drag(a, a + QPoint(40, 0));
        ptr.drag(at(*panel, {0, 30}), at(*panel, {20, 30}));
        QCOMPARE(panel->measurementController()->selectedIndex(), 1);
        ptr.click(a + QPoint(20, 1)); // on the first line: selects it, draws nothing
        QCOMPARE(panel->measurementController()->selectedIndex(), 0);
        QCOMPARE(panel->measurementController()->count(), 2);

        ptr.press(a + QPoint(40, 0)); // its end grip
        ptr.move(a + QPoint(60, 0));
        ptr.release(a + QPoint(60, 0));
        QCOMPARE(labelOf(*panel, 0), QStringLiteral("30.0 мм"));

        panel->showSlice(1);
        ptr.drag(at(*panel, {0, 50}), at(*panel, {20, 50}));
        QCOMPARE(panel->measurementController()->selectedIndex(), 2);
        QTest::keyClick(panel.get(), Qt::Key_Delete);
        QCOMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(panel->measurementController()->selectedIndex(), -1); // record 1 lies on slice 0
        QTest::keyClick(panel.get(), Qt::Key_Delete);
        QCOMPARE(panel->measurementController()->count(), 2);

        panel->showSlice(0);
        panel->measurementController()->select(1);
        QTest::keyClick(panel.get(), Qt::Key_Backspace);
        QCOMPARE(panel->measurementController()->count(), 1);
        QCOMPARE(panel->measurementController()->selectedIndex(), 0);

        // Text labels: the click returns with the question open, the label comes with the answer
        // (a cancelled question places none) and is picked by its label.
        panel->setMeasurementMode(MeasureText);
        ptr.click(at(*panel, {40, 40}));
        QCOMPARE(panel->measurementController()->count(), 1); // not yet
        auto* question = openDialog<CommentInputDialog>(*panel);
        QVERIFY(question && question->windowTitle() == QStringLiteral("Текстовая метка"));
        question->findChild<QLineEdit*>()->setText(QStringLiteral("киста"));
        question->accept();
        QCOMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(labelOf(*panel, 1), QStringLiteral("киста"));
        ptr.click(at(*panel, {5, 60}));
        question = openDialog<CommentInputDialog>(*panel);
        QVERIFY(question && question->windowModality() != Qt::NonModal);
        question->reject();
        QCOMPARE(panel->measurementController()->count(), 2);
        QCOMPARE(panel->measurementController()->forSlice(0).size(), 2);
        QCOMPARE(panel->measurementController()->forSlice(1).size(), 0);

        panel->measurementController()->clear(true);
        QCOMPARE(panel->measurementController()->count(), 0);
    }

    // Tags handed in by analysis windows: the pending tag colours the next contour once, or
    // every contour while sticky; retagging keeps a selected record white until deselected.
    void tags()
    {
        auto panel = panelFor(bare);
        Pointer ptr = pointer(*panel);
        const QColor red(200, 30, 30), green(30, 200, 30);
        panel->measurementController()->setPendingContourTag(QString(), red, true);
        panel->setMeasurementMode(MeasureEllipseArea);
        ptr.drag(at(*panel, {0, 0}), at(*panel, {10, 10}));
        QCOMPARE(panel->measurementController()->exportable(0)->color, QColor(190, 140, 255));

        panel->measurementController()->setPendingContourTag(QStringLiteral("печень"), red, false);
        // Apart vertically: a press on a label would pick the label instead of drawing.
        ptr.drag(at(*panel, {0, 30}), at(*panel, {10, 40}));
        ptr.drag(at(*panel, {0, 60}), at(*panel, {10, 70}));
        QCOMPARE(panel->measurementController()->exportable(1)->tag, QStringLiteral("печень"));
        QCOMPARE(panel->measurementController()->exportable(1)->color, red);
        QCOMPARE(panel->measurementController()->exportable(2)->tag, QString());

        panel->measurementController()->setPendingContourTag(QStringLiteral("очаг"), green, true);
        panel->setMeasurementMode(MeasurePolygon);
        for (int k = 0; k < 2; ++k) {
            const QPoint o = at(*panel, {-100.0, 100.0 + 60 * k});
            ptr.click(o);
            ptr.click(o + QPoint(20, 0));
            ptr.doubleClick(o + QPoint(0, 20));
        }
        QCOMPARE(panel->measurementController()->count(), 5);
        QCOMPARE(panel->measurementController()->exportable(3)->tag, QStringLiteral("очаг"));
        QCOMPARE(panel->measurementController()->exportable(4)->tag, QStringLiteral("очаг"));
        QCOMPARE(panel->measurementController()->exportable(4)->color, green);

        QVERIFY(!panel->measurementController()->retag(5, QStringLiteral("x"), red));
        QVERIFY(panel->measurementController()->retag(4, QStringLiteral("x"), red));
        QCOMPARE(panel->measurementController()->exportable(4)->tag, QStringLiteral("x"));
        QCOMPARE(panel->measurementController()->exportable(4)->color, red);
        QCOMPARE(panel->measurementController()->selectedIndex(), 4);
    }

    // Tools that hand clicks and lines to the viewer keep no record behind.
    void handedOnTools()
    {
        auto panel = panelFor(halfMm);
        Pointer ptr = pointer(*panel);
        QSignalSpy lesion(panel.get(), &ImageViewportWidget::msLesionDrawn);
        QSignalSpy vertebra(panel->picking(), &PickingController::vertebraLabelClicked);
        QSignalSpy cursor(panel->picking(), &PickingController::cursor3DClicked);
        QSignalSpy cursorUp(panel->picking(), &PickingController::cursor3DReleased);

        panel->setMeasurementMode(MeasureMsLesions);
        const QPoint a = at(*panel, {10, 10}), b = at(*panel, {30, 25});
        ptr.drag(a, b);
        QCOMPARE(panel->measurementController()->count(), 0);
        QCOMPARE(lesion.size(), 1);
        QCOMPARE(lesion[0][0].toPointF(), scene(*panel, a));
        QCOMPARE(lesion[0][1].toPointF(), scene(*panel, b));

        panel->setMeasurementMode(MeasureVertebraLabels);
        ptr.click(a);
        QCOMPARE(vertebra.size(), 1);
        QCOMPARE(vertebra[0][0].toPointF(), scene(*panel, a));

        panel->setMeasurementMode(MeasureCursor3D);
        ptr.press(a);
        ptr.move(b);
        ptr.release(b);
        QCOMPARE(cursor.size(), 2);
        QCOMPARE(cursor[1][0].toPointF(), scene(*panel, b));
        QCOMPARE(cursorUp.size(), 1);
        QCOMPARE(panel->measurementController()->count(), 0);
    }

    // Wheel, zoom and scroll drags, and the wheel's series mode.
    void viewGestures()
    {
        auto panel = panelFor(halfMm);
        Pointer ptr = pointer(*panel);
        panel->showSlice(1);
        ptr.wheel(120);
        QCOMPARE(panel->currentSliceIndex(), 0);
        QSignalSpy series(panel.get(), &ImageViewportWidget::seriesStepRequested);
        panel->pointerInput()->setWheelStepsSeries(true);
        ptr.wheel(120);
        QCOMPARE(series.size(), 1);
        QCOMPARE(series[0][0].toInt(), -1);
        QCOMPARE(panel->currentSliceIndex(), 0);
        panel->pointerInput()->setWheelStepsSeries(false);

        panel->setMeasurementMode(MeasureZoom);
        const double before = panel->graphicsView()->transform().m11();
        ptr.press({200, 200});
        ptr.move({200, 198});
        ptr.release({200, 198});
        QVERIFY(std::abs(panel->graphicsView()->transform().m11() / before - 1.0201) < 1e-9);

        panel->setMeasurementMode(MeasureScrollSlices);
        ptr.press({200, 100});
        ptr.move({200, 140}); // fast: several slices, clamped at the last
        ptr.release({200, 140});
        QCOMPARE(panel->currentSliceIndex(), 2);
    }

    // Curved path points in patient millimetres; markers only on their slice; seeds leave none.
    void pathAndSeeds()
    {
        auto panel = panelFor(halfMm);
        Pointer ptr = pointer(*panel);
        QSignalSpy path(panel->picking(), &PickingController::curvedMprPathFinished);
        QSignalSpy seed(panel->picking(), &PickingController::vesselAutoTrackSeedPicked);
        const auto markers = [&] {
            int n = 0;
            for (QGraphicsItem* item : panel->graphicsView()->scene()->items()) {
                if (auto* e = qgraphicsitem_cast<QGraphicsEllipseItem*>(item); e && e->isVisible() && e->rect() == QRectF(-4, -4, 8, 8))
                    ++n;
            }
            return n;
        };
        panel->setMeasurementMode(MeasureCurvedMprPath);
        const QList<QPointF> pixels{{10, 12}, {30, 20}, {40, 50}};
        const QList<int> slices{0, 2, 2};
        QList<QPointF> clicked;
        for (int i = 0; i < 3; ++i) {
            panel->showSlice(slices[i]);
            const QPoint v = at(*panel, pixels[i]);
            clicked << scene(*panel, v);
            if (i < 2)
                ptr.click(v);
            else
                ptr.doubleClick(v);
            if (i == 1) {
                // A path point's marker shows on its own slice only.
                for (const auto& [slice, shown] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 1}}) {
                    panel->showSlice(slice);
                    QCOMPARE(markers(), shown);
                }
            }
        }
        QCOMPARE(path.size(), 1);
        const auto points = path[0][0].value<PatientPoints>();
        QCOMPARE(points.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // origin + x * 0.5 along the rows + y * 0.5 down the columns + slice * the slice spacing
            QVERIFY(std::abs(points[i][0] - (10.0 + 0.5 * clicked[i].x())) < 1e-6);
            QVERIFY(std::abs(points[i][1] - (20.0 + 0.5 * clicked[i].y())) < 1e-6);
            QVERIFY(std::abs(points[i][2] - (30.0 + slices[i] * plan(0.5, 0.5).sliceSpacing)) < 1e-6);
        }
        QCOMPARE(markers(), 0);

        // A path of one point is dropped silently.
        ptr.doubleClick(at(*panel, {5, 5}));
        QCOMPARE(path.size(), 1);

        panel->setMeasurementMode(MeasureVesselSeed);
        ptr.click(at(*panel, {20, 20}));
        QCOMPARE(seed.size(), 1);
        QCOMPARE(seed[0][0].value<PatientPoints>().size(), 1);
        QCOMPARE(markers(), 0);

        // Without spatial information: the message, no signal.
        auto flat = panelFor(bare);
        QSignalSpy airway(flat->picking(), &PickingController::airwayAutoTraceSeedClicked);
        flat->setMeasurementMode(MeasureAirwaySeed);
        pointer(*flat).click(at(*flat, {20, 20}));
        QCOMPARE(airway.size(), 0);
        QVERIFY(flat->cornerLabels()[0]->text().startsWith(QStringLiteral("Автотрассировка просвета недоступна")));
    }

    // Default slots, stored slots with a gap, a click, and the dialog's Save and Cancel.
    void quickTools()
    {
        const auto tips = [](const ImageViewportWidget& p) {
            QStringList out;
            for (QToolButton* b : p.quickToolButtonList())
                out << (b ? b->toolTip() : QStringLiteral("-"));
            return out;
        };
        auto panel = panelFor(halfMm);
        QCOMPARE(tips(*panel), QStringList({"Линейка", "Угол", "ROI (HU)", "Эллипс (площадь)", "Стрелка", "Текст"}));
        QToolButton* angle = panel->quickToolButtonList().at(1);
        QVERIFY(angle->isVisible());
        QCOMPARE(angle->pos(), QPoint(panel->graphicsView()->width() - 38, panel->graphicsView()->height() / 2 - 80));

        QSignalSpy requested(panel.get(), &ImageViewportWidget::quickToolRequested);
        connect(panel.get(), &ImageViewportWidget::quickToolRequested, panel.get(), &ImageViewportWidget::setMeasurementMode);
        QTest::mouseClick(angle, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(panel->measurementController()->mode(), MeasureAngle);
        QVERIFY(angle->isChecked());
        QTest::mouseClick(angle, Qt::LeftButton); // the active tool's button stays on
        QVERIFY(angle->isChecked());

        QSettings().setValue(QStringLiteral("viewer/quickTools"), QVariantList{3, 4, 5, 13, 10});
        QCOMPARE(quicktools::load(), quicktools::defaultSlots());
        QSettings().setValue(QStringLiteral("viewer/quickTools"), QVariantList{3, 16, QStringLiteral("x"), 13, 99, 9});
        QCOMPARE(quicktools::load(), QList<int>({3, -1, 0, 13, -1, 9}));

        // The dialog comes back open (no nested event loop) and is answered here.
        QDialog* w = quicktools::showConfigDialog(panel.get());
        QVERIFY(w->isVisible() && w->windowModality() != Qt::NonModal);
        QCOMPARE(w->findChildren<QComboBox*>().size(), 6);
        for (QComboBox* box : w->findChildren<QComboBox*>())
            box->setCurrentIndex(0);
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(QSettings().value(QStringLiteral("viewer/quickTools")).toList().size(), 6);
        QCOMPARE(quicktools::load(), QList<int>({-1, -1, -1, -1, -1, -1}));
        QCOMPARE(tips(*panel), QStringList({"-", "-", "-", "-", "-", "-"}));

        w = quicktools::showConfigDialog(panel.get());
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("По умолчанию"))
                b->click();
        QCOMPARE(w->findChildren<QComboBox*>().first()->currentData().toInt(), 3);
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!w->isVisible());
        QCOMPARE(quicktools::load(), QList<int>({-1, -1, -1, -1, -1, -1}));
    }
};

QW_TEST_CLASS(TestMeasurements)
#include "tst_measurements.moc"
