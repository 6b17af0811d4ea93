#include "support/AdjacentPlaques.h"
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/CoronaryCalciumWindow.h"
#include "analysis/HematomaVolumeWindow.h"
#include "analysis/StoneAnalysisWindow.h"
#include "viewer/StudyResultsSaver.h"
#include "viewport/MeasurementController.h"

#include <QComboBox>
#include <QDialog>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The windows whose task is drawing outlines: a press on an outline's label or inside it starts
// the next outline there; grips and outline edges still edit.
namespace {

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QComboBox* comboWith(QWidget* window, const QString& item)
{
    for (QComboBox* box : window->findChildren<QComboBox*>())
        if (box->findText(item) >= 0)
            return box;
    return nullptr;
}

// Answers the next message box with `answer`.
void answerBox(QMessageBox::StandardButton answer)
{
    testsupport::whenModal([answer](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(answer) ? box->button(answer)->click() : box->accept();
    });
}

void dragOn(QWidget* screen, QPoint from, QPoint to)
{
    QTest::mousePress(screen, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(screen, (from + to) / 2);
    QTest::mouseMove(screen, to);
    QTest::mouseRelease(screen, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

class OutlineWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Two plaques 2.5 mm apart: the second outline is begun on the first one's label or inside the
    // first outline, as the mouse does it. Both outlines are made, the score is the plaques' sum,
    // and each label lies clear of the other outline.
    void adjacentPlaquesAreBothOutlined_data()
    {
        QTest::addColumn<bool>("onLabel");
        QTest::newRow("pressed on the label") << true;
        QTest::newRow("pressed inside the outline") << false;
    }
    void adjacentPlaquesAreBothOutlined()
    {
        QFETCH(bool, onLabel);
        const fixtures::AdjacentPlaques plaques =
            fixtures::writeAdjacentPlaques(tmp.filePath(QStringLiteral("adjacent_%1").arg(onLabel)));
        const QList<db::InstanceRow> rows = testsupport::archiveRows(plaques.series.files);
        QCOMPARE(rows.size(), 3);
        auto* window = new CoronaryCalciumWindow(rows, plaques.slice, QStringLiteral("КТ сердца"), nullptr, 40, 400);
        QPointer<CoronaryCalciumWindow> guard(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ImageViewportWidget* panel = window->viewport();
        QGraphicsView* view = panel->graphicsView();
        QTRY_VERIFY(view->transform().m11() > 4.0); // fitted to the window
        QWidget* screen = view->viewport();
        MeasurementController* engine = panel->measurementController();
        const auto drag = [screen](QPoint from, QPoint to) { dragOn(screen, from, to); };
        const auto labelBox = [view, engine](int i) {
            const QGraphicsSimpleTextItem* label = engine->records().at(i).label;
            return QRectF(view->mapFromScene(label->pos()), label->boundingRect().size());
        };
        const auto ellipseHolds = [](const QRectF& box, QPointF p) {
            const QPointF d = p - box.center();
            return std::pow(d.x() / (box.width() / 2), 2) + std::pow(d.y() / (box.height() / 2), 2) < 1.0;
        };
        const auto pixelCentres = [](const QRect& r) {
            QList<QPointF> out;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    out << QPointF(x + 0.5, y + 0.5);
            return out;
        };

        comboWith(window, QStringLiteral("ОА (LCx)"))->setCurrentIndex(1); // LAD
        button(window, QStringLiteral("Обводить очаги"))->setChecked(true);
        const QRectF first(QPointF(28.5, 32.0), QPointF(33.5, 39.0)); // around the first plaque
        drag(view->mapFromScene(first.topLeft()), view->mapFromScene(first.bottomRight()));
        QTRY_COMPARE(engine->count(), 1);
        QTRY_VERIFY(engine->records().at(0).label && engine->records().at(0).label->isVisible());
        // The label is laid clear of the outline once the records settle, as before a reader's next press.
        QCoreApplication::processEvents();

        // The second outline's corner: on the label, or inside the first outline clear of its edge;
        // the opposite corner puts the second plaque inside.
        const QPointF centre = QRectF(plaques.second).center();
        // On the label right of the first outline's grips, dragged up and left round the second plaque.
        const QPointF start = onLabel ? view->mapToScene(QPoint(view->mapFromScene(QPointF(40.0, 0.0)).x(),
                                                                int(labelBox(0).bottom()) - 3))
                                      : QPointF(31.8, 33.6);
        const QPointF end = onLabel ? QPointF(2 * centre.x() - start.x(), 26.0) : 2 * centre - start;
        if (onLabel)
            QVERIFY(labelBox(0).contains(view->mapFromScene(start)));
        const QRectF second = QRectF(start, end).normalized();
        for (const QPointF& p : pixelCentres(plaques.second))
            QVERIFY2(ellipseHolds(second, p), "the second outline holds the second plaque");
        for (const QPointF& p : pixelCentres(plaques.first))
            QVERIFY2(!ellipseHolds(second, p), "the second outline leaves the first plaque out");
        if (!onLabel)
            QVERIFY(ellipseHolds(first.adjusted(1, 1, -1, -1), start));
        comboWith(window, QStringLiteral("ОА (LCx)"))->setCurrentIndex(2); // LCx
        drag(view->mapFromScene(start), view->mapFromScene(end));
        QTRY_COMPARE(engine->count(), 2);
        QCOMPARE(engine->records().at(1).tag, QStringLiteral("LCX"));

        // Each label off the other outline and inside the panel.
        const QRectF firstOnScreen = view->mapFromScene(first).boundingRect();
        const QRectF secondOnScreen = view->mapFromScene(second).boundingRect();
        QTRY_VERIFY(!labelBox(0).intersects(secondOnScreen));
        QTRY_VERIFY(!labelBox(1).intersects(firstOnScreen));
        QVERIFY(QRectF(screen->rect()).contains(labelBox(0)) && QRectF(screen->rect()).contains(labelBox(1)));

        button(window, QStringLiteral("Обводить очаги"))->setChecked(false);
        button(window, QStringLiteral("Пересчитать"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QList<dicom::reading::Measurement> results = window->resultsSaver()->results();
        QStringList found;
        for (const dicom::reading::Measurement& m : results)
            found << QStringLiteral("%1 = %2").arg(m.trackingId).arg(m.values.value(0).value);
        QVERIFY2(results.size() == 3, qPrintable(found.join(QStringLiteral("; "))));
        QCOMPARE(results[0].trackingId, QStringLiteral("Agatston: ПНА (LAD)"));
        QCOMPARE(results[1].trackingId, QStringLiteral("Agatston: ОА (LCx)"));
        QVERIFY(std::abs(results[0].values.value(0).value - plaques.firstScore) < 1e-6);
        QVERIFY(std::abs(results[1].values.value(0).value - plaques.secondScore) < 1e-6);
        QVERIFY2(std::abs(results[2].values.value(0).value - (plaques.firstScore + plaques.secondScore)) < 1e-6,
                 qPrintable(QString::number(results[2].values.value(0).value)));
        answerBox(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY(!guard);
    }

    // The hematoma and stones windows alike: a second outline begun inside the first one is
    // drawn; a press on the first one's edge still picks it.
    void pressInsideAnOutlineStartsAnother_data()
    {
        QTest::addColumn<bool>("stones");
        QTest::newRow("hematoma") << false;
        QTest::newRow("stones") << true;
    }
    void pressInsideAnOutlineStartsAnother()
    {
        QFETCH(bool, stones);
        const fixtures::AdjacentPlaques plaques =
            fixtures::writeAdjacentPlaques(tmp.filePath(QStringLiteral("inside_%1").arg(stones)));
        const QList<db::InstanceRow> rows = testsupport::archiveRows(plaques.series.files);
        QMainWindow* window = stones
            ? static_cast<QMainWindow*>(new StoneAnalysisWindow(rows, 1, QStringLiteral("п"), nullptr, 40, 400))
            : static_cast<QMainWindow*>(new HematomaVolumeWindow(rows, 1, QStringLiteral("п"), nullptr, 40, 80));
        QPointer<QMainWindow> guard(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* panel = window->findChild<ImageViewportWidget*>();
        QVERIFY(panel);
        QGraphicsView* view = panel->graphicsView();
        QTRY_VERIFY(view->transform().m11() > 4.0);
        QPushButton* marking = button(window, stones ? QStringLiteral("Обводить камень") : QStringLiteral("Обводить гематому"));
        QVERIFY(marking);
        marking->setChecked(true);
        panel->setMeasurementMode(MeasureEllipseArea);
        MeasurementController* engine = panel->measurementController();
        const QRectF first(QPointF(20, 20), QPointF(40, 40));
        dragOn(view->viewport(), view->mapFromScene(first.topLeft()), view->mapFromScene(first.bottomRight()));
        QTRY_COMPARE(engine->count(), 1);
        const QPointF inside = first.center() + QPointF(-3, -3);
        dragOn(view->viewport(), view->mapFromScene(inside), view->mapFromScene(inside + QPointF(6, 6)));
        QTRY_COMPARE(engine->count(), 2);
        // The first outline's edge (its rightmost point) picks it.
        engine->select(-1);
        const QPoint edge = view->mapFromScene(QPointF(first.right(), first.center().y()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
        QCOMPARE(engine->count(), 2);
        QCOMPARE(engine->selectedIndex(), 0);
        answerBox(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY(!guard);
    }
};

QW_TEST_CLASS(OutlineWindowsTest)

#include "tst_outline_windows.moc"
