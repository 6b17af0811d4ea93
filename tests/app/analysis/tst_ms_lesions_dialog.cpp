#include "ContrastStudyFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "app/viewer/ViewerFixture.h"

#include "analysis/CardiacMsLaunch.h"
#include "analysis/MsLesionsDialog.h"
#include "analysis/MsLesionsResults.h"
#include "viewer/StudyResultsSaver.h"
#include "dicom/ReadingObjectFiles.h"
#include "output/protocoldraft.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <cmath>

namespace {

void send(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// An integer zoom centred on the image, so that image pixels map to whole screen pixels.
void zoomExactly(ImageViewportWidget* panel)
{
    QGraphicsView* view = panel->graphicsView();
    view->setTransform(QTransform::fromScale(8, 8));
    view->centerOn(8, 8);
}

void drag(ImageViewportWidget* panel, QPointF from, QPointF to)
{
    QGraphicsView* view = panel->graphicsView();
    const QPoint a = view->mapFromScene(from), b = view->mapFromScene(to);
    send(view->viewport(), QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

void click(ImageViewportWidget* panel, QPointF at)
{
    QGraphicsView* view = panel->graphicsView();
    const QPoint p = view->mapFromScene(at);
    send(view->viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    send(view->viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

QPushButton* button(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QMessageBox* openBox(QWidget* w)
{
    for (QMessageBox* b : w->findChildren<QMessageBox*>())
        if (b->isVisible())
            return b;
    return nullptr;
}

bool hasSection(const QString& study)
{
    for (const protocoldraft::Section& s : protocoldraft::collectSections(study))
        if (s.title == QStringLiteral("Очаги рассеянного склероза"))
            return true;
    return false;
}

// The study's measurement reports as the archive holds them, read back.
QList<dicom::reading::MeasurementReport> reportsOf(db::Database& database, const QString& study)
{
    QList<dicom::reading::MeasurementReport> out;
    for (const db::SopInstanceRow& row : database.sopInstancesForStudy(study)) {
        dicom::reading::MeasurementReport report;
        if (row.sopClassUid == QLatin1String(dicom::reading::kComprehensive3dSrClass)
            && dicom::reading::readMeasurementReport(row.filePath, &report, nullptr, nullptr))
            out << report;
    }
    return out;
}

ViewerServices servicesWithDialog()
{
    ViewerServices services;
    cardiacms::registerFactories(services.factories);
    return services;
}

} // namespace

class TestMsLesionsDialog : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Lines by mouse on an axial and a sagittal panel of one frame of reference make one lesion of
    // two axes; markers sit at its centre on both; a marker click selects its row; the draft
    // holds the section only while there is a lesion.
    void linesOnTwoPanelsMakeOneLesion()
    {
        viewertest::Archive archive;
        const QString study = QStringLiteral("1.2.840.5");
        // 1 mm voxels on both planes: the pixel positions below name the same patient points on
        // the axial and the sagittal panel, which is what joins two lines into one lesion.
        const auto cubic = [](fixtures::SeriesPlan p) {
            p.rowSpacing = p.columnSpacing = p.sliceSpacing = p.sliceThickness = 1.0;
            return p;
        };
        fixtures::SeriesPlan axial = cubic(viewertest::axialPlan(study, 16, QStringLiteral("Axial FLAIR")));
        axial.pixel = [](int x, int y, int k) { return std::hypot(x - 8, y - 8, (k - 8) * 1.6) < 4 ? 900 : 100; };
        const QString axialUid = archive.add(axial);
        const QString sagittalUid = archive.add(cubic(viewertest::sagittalPlan(study, 16)));
        ViewerWindow w(&archive.database, study, axialUid, servicesWithDialog());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        auto* dialog = qobject_cast<MsLesionsDialog*>(w.msLesions());
        QVERIFY(dialog && dialog->isHidden());
        QVERIFY(w.toolAction(MeasureMsLesions)->isEnabled());
        QVERIFY(viewertest::actionByText(&w, QStringLiteral("Очаги рассеянного склероза"))->isEnabled());
        QVERIFY(!hasSection(study)); // nobody assessed the study yet

        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        w.loadSeriesByUid(sagittalUid);
        ImageViewportWidget* ax = w.panel(0);
        ImageViewportWidget* sag = w.panel(1);
        QTRY_COMPARE(sag->loadedInstances().size(), 16);
        ax->showSlice(8);
        sag->showSlice(4); // x = 8
        w.toolAction(MeasureMsLesions)->trigger();
        QCOMPARE(ax->measurementController()->mode(), MeasureMsLesions);
        zoomExactly(ax);
        zoomExactly(sag);

        drag(ax, {3, 8}, {13, 8}); // (3..13, 8, 8): 10 mm
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Отмечен очаг №1."));
        QVERIFY(dialog->isVisible());
        drag(sag, {8, 4}, {8, 10}); // (8, 8, 11..5): 6 mm through the same centre
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Линия добавлена к очагу №1 — размер уточнён."));
        QCOMPARE(dialog->lesions().size(), 1);
        QCOMPARE(dialog->lesions()[0].axes.size(), 2);
        QCOMPARE(dialog->table()->item(0, 1)->text(), QStringLiteral("10.0 × 6.0"));
        QCOMPARE(dialog->table()->item(0, 2)->text(), QStringLiteral("188"));
        QVERIFY(hasSection(study));

        // Markers at the centre on both panels, the lesion selected.
        QCOMPARE(ax->overlays()->markers()->msLesionMarkers().size(), 1);
        QCOMPARE(ax->overlays()->markers()->msLesionMarkers()[0].center, QPointF(8, 8));
        QVERIFY(ax->overlays()->markers()->msLesionMarkers()[0].selected);
        QCOMPARE(sag->overlays()->markers()->msLesionMarkers().size(), 1);
        QCOMPARE(sag->overlays()->markers()->msLesionMarkers()[0].center, QPointF(8, 7));
        QCOMPARE(sag->overlays()->markers()->msLesionMarkers()[0].label, QStringLiteral("1"));

        // A second lesion far away; a click on the first one's marker selects its row again.
        drag(ax, {1, 1}, {3, 1});
        QCOMPARE(dialog->lesions().size(), 2);
        QCOMPARE(dialog->selectedLesionId(), 2);
        QSignalSpy changed(dialog, &MsLesionsDialog::lesionsChanged);
        click(ax, {8, 8});
        QCOMPARE(dialog->selectedLesionId(), 1);
        QCOMPARE(dialog->table()->currentRow(), 0);
        QCOMPARE(changed.size(), 1);

        // A line started on the marker itself (inside its grab reach) is a line, not a click.
        drag(ax, {8.5, 8}, {8.5, 3});
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Линия добавлена к очагу №1 — размер уточнён."));
        QCOMPARE(dialog->lesions()[0].axes.size(), 3);
        QCOMPARE(dialog->table()->item(0, 1)->text(), QStringLiteral("10.0 × 6.0 × 5.0"));

        // The copied report carries the three dimensions and every McDonald line the dialog shows.
        QTest::mouseClick(button(dialog, QStringLiteral("Копировать отчёт")), Qt::LeftButton);
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.contains(QStringLiteral("\n1. 10.0×6.0×5.0 мм, ")), qPrintable(copied));
        QTextDocument shown;
        shown.setHtml(dialog->summaryLabel()->text());
        int hints = 0;
        for (const QString& line : shown.toPlainText().split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Диссеминация")) || line.startsWith(QStringLiteral("Объём"))) {
                ++hints;
                QVERIFY2(copied.contains(line), qPrintable(line));
            }
        }
        QCOMPARE(hints, 3);
        contraststudy::shoot(&w, "ms_viewer");
        contraststudy::shoot(dialog, "ms_dialog");

        // The stored list: compact JSON under the study's key, read by another parser.
        QSettings settings;
        const QJsonArray stored =
            QJsonDocument::fromJson(settings.value(QStringLiteral("msLesions/1_2_840_5")).toString().toUtf8()).array();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0][QStringLiteral("s")].toArray().size(), 3);

        // Showing the lesion scrolls the panels to it.
        ax->showSlice(0);
        QTest::mouseClick(button(dialog, QStringLiteral("Показать очаг")), Qt::LeftButton);
        QCOMPARE(ax->currentSliceIndex(), 8);
    }

    // Deleting keeps numbers; "Удалить все" restarts them and removes the key; localisation and
    // enhancement edits update the summary and the store without lesionsChanged.
    void numbersAfterDeleting()
    {
        MsLesionsDialog dialog(QStringLiteral("1.2.840.5"));
        for (int i = 0; i < 3; ++i)
            dialog.addLesionAxis(QVector3D(30.0f * i, 0, 0), QVector3D(30.0f * i + 5, 0, 0));
        dialog.show();
        dialog.selectLesion(2);
        QTest::mouseClick(button(&dialog, QStringLiteral("Удалить очаг")), Qt::LeftButton);
        bool created = false;
        QCOMPARE(dialog.addLesionAxis(QVector3D(100, 0, 0), QVector3D(104, 0, 0), &created), 4);
        QVERIFY(created);
        QCOMPARE(dialog.table()->rowCount(), 3);

        QSignalSpy changed(&dialog, &MsLesionsDialog::lesionsChanged);
        qobject_cast<QComboBox*>(dialog.table()->cellWidget(0, 3))->setCurrentIndex(1);
        dialog.table()->item(0, 4)->setCheckState(Qt::Checked);
        QCOMPARE(changed.size(), 0);
        QVERIFY(dialog.summaryLabel()->text().contains(QStringLiteral("Перивентрикулярный — 1")));
        QVERIFY(dialog.summaryLabel()->text().contains(QStringLiteral("Накапливают контраст: 1.")));
        QVERIFY(QSettings().value(QStringLiteral("msLesions/1_2_840_5")).toString().contains(QStringLiteral("\"enh\":true")));

        // Stored, then loaded by a new dialog of the same study.
        MsLesionsDialog again(QStringLiteral("1.2.840.5"));
        QCOMPARE(again.lesions().size(), 3);
        QCOMPARE(again.lesions()[0].localisation, 1);

        dialog.selectLesion(-1);
        QTest::mouseClick(button(&dialog, QStringLiteral("Удалить очаг")), Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openBox(&dialog)));
        QCOMPARE(box->text(), QStringLiteral("Выберите очаг в списке."));
        box->accept();

        QTest::mouseClick(button(&dialog, QStringLiteral("Удалить все")), Qt::LeftButton);
        QTRY_VERIFY((box = openBox(&dialog)));
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        QTRY_VERIFY(dialog.lesions().isEmpty());
        QVERIFY(!QSettings().contains(QStringLiteral("msLesions/1_2_840_5")));
        QCOMPARE(dialog.addLesionAxis(QVector3D(0, 0, 0), QVector3D(5, 0, 0)), 1);
        QCOMPARE(dialog.summaryLabel()->text().startsWith(QStringLiteral("<b>Очагов: 1</b>")), true);
    }

    // A UID that would make nested groups is kept in memory only; a bad stored value is an empty list.
    void unsafeKeysAndBadStore()
    {
        MsLesionsDialog slash(QStringLiteral("1.2/3"));
        slash.addLesionAxis(QVector3D(0, 0, 0), QVector3D(5, 0, 0));
        QCOMPARE(slash.lesions().size(), 1);
        QVERIFY(QSettings().allKeys().filter(QStringLiteral("msLesions")).isEmpty());

        QSettings().setValue(QStringLiteral("msLesions/1_2_9"), QStringLiteral("[{\"n\":7,\"s\":[{\"a\":[0,0],\"b\":[1,2,3]}]}"));
        MsLesionsDialog broken(QStringLiteral("1.2.9"));
        QVERIFY(broken.lesions().isEmpty());
        QCOMPARE(broken.summaryLabel()->text(), QStringLiteral("Очагов пока нет."));
        QSettings().setValue(QStringLiteral("msLesions/1_2_9"), QStringLiteral("[{\"n\":7,\"s\":[{\"a\":[0,0],\"b\":[1,2,3]}]}]"));
        MsLesionsDialog loaded(QStringLiteral("1.2.9"));
        QCOMPARE(loaded.lesions().size(), 1);
        QCOMPARE(loaded.lesions()[0].axes[0].a, QVector3D());
        QCOMPARE(loaded.addLesionAxis(QVector3D(50, 0, 0), QVector3D(55, 0, 0)), 8);
    }

    // A hostile stored list: a number of INT_MAX and an axis end past a float's range are refused on load, so
    // that the next number stays positive, survives reopening, and new lines start their own lesion.
    void hostileStore()
    {
        QSettings().setValue(QStringLiteral("msLesions/1_2_11"),
                             QStringLiteral("[{\"n\":2147483647,\"s\":[{\"a\":[0,0,0],\"b\":[4,0,0]}]},"
                                            "{\"n\":4,\"s\":[{\"a\":[1e39,0,0],\"b\":[0,0,0]}]},"
                                            "{\"n\":6,\"s\":[{\"a\":[40,0,0],\"b\":[44,0,0]}]}]"));
        {
            MsLesionsDialog dialog(QStringLiteral("1.2.11"));
            QCOMPARE(dialog.lesions().size(), 1);
            bool created = false;
            QCOMPARE(dialog.addLesionAxis(QVector3D(200, 0, 0), QVector3D(205, 0, 0), &created), 7);
            QVERIFY(created);
        }
        MsLesionsDialog reopened(QStringLiteral("1.2.11"));
        QCOMPARE(reopened.lesions().size(), 2);
        QCOMPARE(reopened.lesions().constLast().id, 7);
    }

    // «Сохранить в исследование» puts each lesion (its largest size and volume) and the count with
    // the total volume into the study's measurement report, as the list shows them, with the
    // image of the series the lesions were measured on.
    void lesionsGoIntoTheStudysReport()
    {
        namespace codes = dicom::reading::codes;
        namespace ms = analysis::mslesions;
        viewertest::Archive archive;
        const QString study = QStringLiteral("1.2.840.6");
        const QString axialUid = archive.add(viewertest::axialPlan(study, 8, QStringLiteral("Axial FLAIR")));
        ViewerWindow w(&archive.database, study, axialUid, servicesWithDialog());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY(w.readingSession()->loaded());
        auto* dialog = qobject_cast<MsLesionsDialog*>(w.msLesions());
        QVERIFY(dialog);
        // Lesion 1: 10 mm and 6 mm through one centre on the third slice (z = 2.5 mm), so
        // 10.0 × 6.0 and π/6·10·6·6 = 188.5 mm³; lesion 2: a single 2.5 mm line, 8.2 mm³.
        dialog->addLesionAxis(QVector3D(3, 8, 2.5f), QVector3D(13, 8, 2.5f));
        dialog->addLesionAxis(QVector3D(8, 5, 2.5f), QVector3D(8, 11, 2.5f));
        dialog->addLesionAxis(QVector3D(1, 1, 2.5f), QVector3D(1, 3.5f, 2.5f));
        QCOMPARE(dialog->lesions().size(), 2);
        dialog->show();
        StudyResultsSaver* saver = dialog->resultsSaver();
        QCOMPARE(saver->session(), w.readingSession());
        QVERIFY(saver->button()->isVisible());
        QVERIFY(saver->button()->isEnabled());
        QVERIFY(reportsOf(archive.database, study).isEmpty());
        QSignalSpy saved(w.readingSession(), &ReadingSession::saved);
        QTest::mouseClick(saver->button(), Qt::LeftButton);
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.first().first().toString(), QString());
        QTRY_COMPARE(saver->statusLabel()->text(), QStringLiteral("Результат сохранён в исследование"));
        QVERIFY(saver->button()->isEnabled());

        const QList<dicom::reading::MeasurementReport> reports = reportsOf(archive.database, study);
        QCOMPARE(reports.size(), 1);
        const QList<dicom::reading::Measurement>& back = reports[0].measurements;
        QCOMPARE(back.size(), 3);
        // Each lesion: the table's first size and its volume cell, in mm and mm³.
        for (int row = 0; row < 2; ++row) {
            const dicom::reading::Measurement& m = back[row];
            QCOMPARE(m.trackingId, QStringLiteral("Очаги РС: очаг %1").arg(row + 1));
            QVERIFY(m.finding.sameAs(ms::lesionFinding()));
            QCOMPARE(m.finding.value, QStringLiteral("52988006"));
            QCOMPARE(m.image.seriesInstanceUid, axialUid);
            QCOMPARE(m.values.size(), 2);
            QVERIFY(m.values[0].concept.sameAs(ms::longAxis()));
            QVERIFY(m.values[0].unit.sameAs(codes::millimetre()));
            QCOMPARE(m.values[0].value, dialog->table()->item(row, 1)->text().section(QLatin1Char(' '), 0, 0).toDouble());
            QVERIFY(m.values[1].concept.sameAs(codes::volume()));
            QCOMPARE(m.values[1].unit.value, QStringLiteral("mm3"));
            QCOMPARE(m.values[1].value, dialog->table()->item(row, 2)->text().toDouble());
        }
        QCOMPARE(back[0].values[0].value, 10.0);
        QCOMPARE(back[0].values[1].value, 188.0);
        QCOMPARE(back[1].values[0].value, 2.5);
        QCOMPARE(back[1].values[1].value, 8.0);
        // The count and the total: 196.7 mm³ are the summary's 0.20 ml.
        const dicom::reading::Measurement& total = back[2];
        QCOMPARE(total.trackingId, QStringLiteral("Очаги РС: всего"));
        QVERIFY(total.finding.sameAs(ms::lesionFinding()));
        QCOMPARE(total.values.size(), 2);
        QCOMPARE(total.values[0].concept.value, QStringLiteral("246205007"));
        QCOMPARE(total.values[0].value, 2.0);
        QVERIFY(total.values[1].unit.sameAs(codes::cubicCentimetre()));
        QCOMPARE(total.values[1].value, 0.2);
        QVERIFY(dialog->summaryLabel()->text().contains(QStringLiteral("суммарный объём ≈ 0.20 мл")));

        // Saved again after a deletion: the list as it is now replaces what was saved.
        dialog->selectLesion(2);
        QTest::mouseClick(button(dialog, QStringLiteral("Удалить очаг")), Qt::LeftButton);
        QCOMPARE(dialog->lesions().size(), 1);
        saved.clear();
        QTest::mouseClick(saver->button(), Qt::LeftButton);
        QVERIFY(saved.wait(20000));
        QStringList kept;
        for (const ReadingSession::ListedMeasurement& listed : w.readingSession()->allMeasurements())
            kept << listed.measurement.trackingId;
        QCOMPARE(kept, (QStringList{QStringLiteral("Очаги РС: очаг 1"), QStringLiteral("Очаги РС: всего")}));

        // Nothing left to save once the list is empty.
        dialog->selectLesion(1);
        QTest::mouseClick(button(dialog, QStringLiteral("Удалить очаг")), Qt::LeftButton);
        QVERIFY(!saver->button()->isEnabled());
        QVERIFY(saver->results().isEmpty());
    }

    // A study whose series have no place in the patient gives the lesions no image to go with:
    // nothing is saved, and the dialog says why.
    void noSeriesInSpaceSavesNothing()
    {
        viewertest::Archive archive;
        const QString study = QStringLiteral("1.2.840.7");
        fixtures::SeriesPlan flat = viewertest::axialPlan(study, 4, QStringLiteral("Scout"));
        flat.writeGeometry = false;
        const QString uid = archive.add(flat);
        ViewerWindow w(&archive.database, study, uid, servicesWithDialog());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY(w.readingSession()->loaded());
        auto* dialog = qobject_cast<MsLesionsDialog*>(w.msLesions());
        QVERIFY(dialog);
        dialog->addLesionAxis(QVector3D(3, 8, 0), QVector3D(13, 8, 0));
        dialog->show();
        StudyResultsSaver* saver = dialog->resultsSaver();
        QVERIFY(saver->button()->isEnabled());
        QTest::mouseClick(saver->button(), Qt::LeftButton);
        QCOMPARE(saver->statusLabel()->text(),
                 QStringLiteral("Результат не сохранён: в исследовании нет серии с пространственными координатами"));
        QVERIFY(!w.readingSession()->saving());
        QVERIFY(reportsOf(archive.database, study).isEmpty());
    }
};

QW_TEST_CLASS(TestMsLesionsDialog)
#include "tst_ms_lesions_dialog.moc"
