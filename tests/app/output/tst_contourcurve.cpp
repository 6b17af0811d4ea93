#include "PanelRoi.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "output/ExportDialog.h"
#include "output/exportframe.h"
#include "viewport/ImageViewportWidget.h"

#include <QGraphicsView>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ink of any colour on the black picture.
bool inked(QRgb p)
{
    return std::max({qRed(p), qGreen(p), qBlue(p)}) > 100;
}

} // namespace

// A smooth contour drawn on the panel is the same curve in the exported picture, between its
// vertices too, on an image of non-square pixels that the export stretches to square ones.
class TestContourCurve : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void exportedCurveMatchesThePanel()
    {
        fixtures::SeriesPlan plan;
        plan.columns = 120;
        plan.rows = 100;
        plan.slices = 1;
        plan.rowSpacing = 0.9;
        plan.columnSpacing = 0.7;
        const QList<db::InstanceRow> rows =
            testsupport::archiveRows(fixtures::writeSeries(dir.filePath(QStringLiteral("curve")), plan).files);
        QCOMPARE(rows.size(), 1);

        ImageViewportWidget panel;
        panel.resize(400, 400);
        panel.show();
        panel.loadSeries(rows, {});
        panel.setWindowPreset(render::WindowLevel{500, 1000});
        panel.setMeasurementMode(MeasureSmoothContour);
        QGraphicsView* view = panel.graphicsView();
        QWidget* viewport = view->viewport();
        // A pentagon turned off the axes, in image pixels.
        const QList<QPointF> vertices{{20, 30}, {70, 12}, {105, 45}, {80, 85}, {30, 75}};
        for (const QPointF& v : vertices) {
            const QPoint at = view->mapFromScene(v);
            panelroi::mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
            panelroi::mouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        }
        const QPoint last = view->mapFromScene(vertices.last());
        panelroi::mouse(viewport, QEvent::MouseButtonDblClick, last, Qt::LeftButton, Qt::LeftButton);
        panelroi::mouse(viewport, QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        panel.setMeasurementMode(MeasurePan);
        const auto onSlice = panel.measurementController()->forSlice(0);
        QCOMPARE(onSlice.size(), 1);
        QCOMPARE(onSlice[0].mode, MeasureSmoothContour);
        QCOMPARE(onSlice[0].points.size(), vertices.size());
        panel.measurementController()->select(-1);

        const QImage shown = viewport->grab().toImage();
        ExportDialog dialog(nullptr);
        for (QRadioButton* b : dialog.findChildren<QRadioButton*>())
            if (b->text() == QStringLiteral("Отключено"))
                b->click();
        QString error;
        const auto exported = dialog.renderExportFrame(rows[0], {}, 500, 1000, 1, 1, &panel, 0, &error);
        QVERIFY2(exported.has_value(), qPrintable(error));
        // Rows 0.9 mm apart, columns 0.7 mm: the picture is taller than the frame by 9/7.
        QCOMPARE(exported->size(), QSize(120, 129));
        const QPointF scale(exported->width() / 120.0, exported->height() / 100.0);

        const panelroi::Mapping onPanel = [view](QPointF p) { return QPointF(view->mapFromScene(p)); };
        const panelroi::Mapping onExport = [scale](QPointF p) { return QPointF(p.x() * scale.x(), p.y() * scale.y()); };
        const int n = int(vertices.size());
        for (int i = 0; i < n; ++i) {
            const QPointF p0 = vertices[(i + n - 1) % n], p1 = vertices[i], p2 = vertices[(i + 1) % n],
                          p3 = vertices[(i + 2) % n];
            // Halfway between two vertices a Catmull-Rom curve lies at (9 (p1 + p2) - p0 - p3) / 16,
            // some 5 pixels off the straight edge's middle here.
            const QPointF curve = (9.0 * (p1 + p2) - p0 - p3) / 16.0;
            const QPointF chord = (p1 + p2) / 2.0;
            const QString where = QStringLiteral("between vertices %1 and %2").arg(i).arg((i + 1) % n);
            QVERIFY2(panelroi::colouredNear(shown, onPanel(curve), 1, inked), qPrintable(where + QStringLiteral(", panel")));
            QVERIFY2(panelroi::colouredNear(*exported, onExport(curve), 1, inked), qPrintable(where + QStringLiteral(", export")));
            QVERIFY2(!panelroi::colouredNear(shown, onPanel(chord), 1, inked), qPrintable(where + QStringLiteral(", panel chord")));
            QVERIFY2(!panelroi::colouredNear(*exported, onExport(chord), 1, inked), qPrintable(where + QStringLiteral(", export chord")));
        }
    }
};

QW_TEST_CLASS(TestContourCurve)
#include "tst_contourcurve.moc"
