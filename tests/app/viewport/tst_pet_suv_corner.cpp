#include "support/ArchiveRows.h"
#include "support/PetPhantom.h"
#include "support/TestMain.h"

#include "viewport/CornerTexts.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"

#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The whole text of the corner that holds the uptake lines, or empty.
QString suvCorner(const ImageViewportWidget& panel)
{
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        const QString whole = label->property(cornertexts::kWholeTextProperty).toString();
        if (label->isVisible() && whole.contains(QStringLiteral("WL:")))
            return whole;
    }
    return QString();
}

QGraphicsView* viewOf(const ImageViewportWidget& panel) { return panel.findChild<QGraphicsView*>(); }

void hover(const ImageViewportWidget& panel, const QPointF& imagePixel)
{
    QGraphicsView* view = viewOf(panel);
    const QPoint at = view->mapFromScene(imagePixel + QPointF(0.5, 0.5));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
}

} // namespace

class PetSuvCornerTest : public QObject {
    Q_OBJECT

private slots:
    // The phantom's big sphere holds SUVbw 8 (82 kg, 350 MBq, injected an hour before a scan
    // after midnight): the corner shows it under the cursor with what it rests on.
    void cornerShowsSuvUnderCursor()
    {
        QTemporaryDir dir;
        testsupport::PetPhantom p;
        QString error;
        if (!testsupport::writePetPhantom(dir.path(), QStringLiteral("START"), &p, &error))
            QSKIP(qPrintable(error));
        ImageViewportWidget panel;
        panel.resize(900, 700);
        panel.show();
        db::SeriesOverlayInfo info;
        info.modality = QStringLiteral("PT");
        info.seriesInstanceUid = QStringLiteral("1.2.3.pet.start");
        panel.loadSeries(testsupport::archiveRows(p.files), info);
        panel.showSlice(int(p.bigCentre[2]));
        QVERIFY(suvCorner(panel).startsWith(QStringLiteral("SUVbw: —\nвес 82.0 кг, доза 350.0 МБк\n")));
        hover(panel, QPointF(p.bigCentre[0], p.bigCentre[1]));
        QVERIFY2(suvCorner(panel).startsWith(QStringLiteral("SUVbw: 8.00\nвес 82.0 кг, доза 350.0 МБк\n")),
                 qPrintable(suvCorner(panel)));
        hover(panel, QPointF(1, 1));
        QVERIFY(suvCorner(panel).startsWith(QStringLiteral("SUVbw: 1.00\n")));

        // An ellipse inside the big sphere on its middle slice: its SUV statistics are the
        // sphere's (the peak's sphere fits inside it too).
        panel.setMeasurementMode(MeasureRoiEllipse);
        QGraphicsView* view = viewOf(panel);
        const auto send = [view](QEvent::Type type, const QPointF& image, Qt::MouseButton button, Qt::MouseButtons held) {
            const QPoint at = view->mapFromScene(image);
            QMouseEvent e(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &e);
        };
        const QPointF centre(p.bigCentre[0] + 0.5, p.bigCentre[1] + 0.5);
        send(QEvent::MouseButtonPress, centre - QPointF(4, 3), Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, centre + QPointF(4, 3), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, centre + QPointF(4, 3), Qt::LeftButton, Qt::NoButton);
        MeasurementController* engine = panel.measurementController();
        QCOMPARE(engine->count(), 1);
        const QString label = engine->records().at(0).label ? engine->records().at(0).label->text() : QString();
        QVERIFY2(label.contains(QStringLiteral("SUVmax 8.00  SUVmean 8.00  SUVpeak 8.00\nV ")), qPrintable(label));
        QVERIFY(label.contains(QStringLiteral(" мл (SUVbw)")));
    }

    // Without the patient's weight the corner gives the reason, never a number; a click on it
    // asks for the weight, which then counts for this run.
    void missingWeightIsAskedFor()
    {
        QTemporaryDir dir;
        testsupport::PetPhantom p;
        QString error;
        if (!testsupport::writePetPhantom(dir.path(), QStringLiteral("ADMIN"), &p, &error, 0.0))
            QSKIP(qPrintable(error));
        ImageViewportWidget panel;
        panel.resize(900, 700);
        panel.show();
        db::SeriesOverlayInfo info;
        info.modality = QStringLiteral("PT");
        info.seriesInstanceUid = QStringLiteral("1.2.3.pet.noweight");
        panel.loadSeries(testsupport::archiveRows(p.files), info);
        panel.showSlice(int(p.bigCentre[2]));
        hover(panel, QPointF(p.bigCentre[0], p.bigCentre[1]));
        QVERIFY2(suvCorner(panel).startsWith(QStringLiteral("SUV недоступно: нет веса пациента\n")), qPrintable(suvCorner(panel)));
        QVERIFY(!suvCorner(panel).contains(QStringLiteral("SUVbw:")));

        QLabel* corner = nullptr;
        for (QLabel* label : panel.findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(QStringLiteral("SUV недоступно")))
                corner = label;
        QVERIFY(corner);
        QGraphicsView* view = viewOf(panel);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->viewport()->mapFrom(view, corner->geometry().center()));
        auto* ask = panel.findChild<QInputDialog*>();
        QVERIFY(ask);
        QTRY_VERIFY(ask->isVisible());
        ask->setDoubleValue(82.0);
        ask->accept();
        hover(panel, QPointF(p.bigCentre[0], p.bigCentre[1]) + QPointF(1, 0));
        QVERIFY2(suvCorner(panel).startsWith(QStringLiteral("SUVbw: 8.00\nвес 82.0 кг (введён), доза 350.0 МБк\n")),
                 qPrintable(suvCorner(panel)));
    }
};

QW_TEST_CLASS(PetSuvCornerTest)
#include "tst_pet_suv_corner.moc"
