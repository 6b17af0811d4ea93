#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

// Where a panel lays a measurement's label: the whole label on the panel, however near its edge
// the measurement was drawn.
class TestLabelPlacement : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QList<db::InstanceRow> series;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        fixtures::SeriesPlan plan; // anisotropic pixels: 0.7 mm between rows, 0.9 between columns
        plan.rows = plan.columns = 64;
        plan.slices = 1;
        plan.pixel = [](int x, int y, int) { return (x + y) % 7 * 100; };
        series = testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("s")), plan).files);
        QCOMPARE(series.size(), 1);
    }

    void init() { testsupport::clearSettings(); }

    // A length drawn up to the panel's right edge or its lower right corner (points in viewport
    // pixels, negative ones from the right or bottom edge) keeps its whole label on the panel.
    void labelsStayInsideThePanel_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("right edge") << QPoint(-70, 150) << QPoint(-4, 150);
        QTest::newRow("bottom right corner") << QPoint(-70, -20) << QPoint(-4, -4);
        QTest::newRow("left edge, drawn leftwards") << QPoint(70, 150) << QPoint(3, 150);
    }
    void labelsStayInsideThePanel()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        ImageViewportWidget panel;
        panel.resize(414, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.loadSeries(series, {});
        panel.setMeasurementMode(MeasureDistance);
        QWidget* viewport = panel.graphicsView()->viewport();
        const QRect area = viewport->rect();
        const auto onPanel = [&area](QPoint p) {
            return QPoint(p.x() < 0 ? area.right() + 1 + p.x() : p.x(), p.y() < 0 ? area.bottom() + 1 + p.y() : p.y());
        };
        const QPoint a = onPanel(from), b = onPanel(to);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, a);
        QTest::mouseMove(viewport, (a + b) / 2);
        QTest::mouseMove(viewport, b);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, b);
        QCOMPARE(panel.measurementController()->count(), 1);
        const QGraphicsSimpleTextItem* label = panel.measurementController()->records().first().label;
        QVERIFY(label && label->isVisible());
        QVERIFY(label->text().endsWith(QStringLiteral(" мм")));
        viewport->repaint();
        const QRectF shown(panel.graphicsView()->mapFromScene(label->pos()), label->boundingRect().size());
        QVERIFY2(QRectF(area).contains(shown), qPrintable(QStringLiteral("%1,%2 %3×%4 in %5×%6")
                                                              .arg(shown.x())
                                                              .arg(shown.y())
                                                              .arg(shown.width())
                                                              .arg(shown.height())
                                                              .arg(area.width())
                                                              .arg(area.height())));
    }
};

QW_TEST_CLASS(TestLabelPlacement)
#include "tst_label_placement.moc"
