#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/AnalysisLaunch.h"
#include "analysis/AnalysisWindowKit.h"
#include "analysis/CoronaryCalciumWindow.h"
#include "analysis/HematomaVolumeWindow.h"
#include "analysis/StoneAnalysisWindow.h"
#include "viewer/StudyResultsSaver.h"
#include "dicom/ReadingObjectFiles.h"
#include "output/protocoldraft.h"
#include "viewer/ReadingSession.h"
#include "viewport/CornerTexts.h"
#include "viewport/MeasurementController.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPalette>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

// Draws an ellipse-area outline (or another two-point region tool) on a slice through the panel.
void drawRegion(ImageViewportWidget* panel, int slice, const QRectF& rect, MeasurementMode mode = MeasureEllipseArea)
{
    panel->showSlice(slice);
    if (panel->measurementController()->mode() != mode)
        panel->setMeasurementMode(mode);
    MeasurementController* c = panel->measurementController();
    c->begin(rect.topLeft());
    c->update(rect.bottomRight());
    c->finish(rect.bottomRight());
}

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Calcium phantom, 0.5 mm pixels, stored ×10: lesions of 1.0 mm² at 450 HU, 0.75 mm² at
// 500 HU, 2.0 mm² at 250 HU and 3.0 mm² at 130 HU inside a 129.9 HU rim.
int calciumStored(int x, int y)
{
    if (x >= 10 && x <= 11 && y >= 10 && y <= 11)
        return 4500;
    if (x >= 20 && x <= 22 && y == 10)
        return 5000;
    if (x >= 10 && x <= 13 && y >= 30 && y <= 31)
        return 2500;
    if (x >= 30 && x <= 33 && y >= 30 && y <= 32)
        return 1300;
    if (x >= 29 && x <= 34 && y >= 29 && y <= 33)
        return 1299;
    return 400;
}

// The window's own box holding an item with this text (the panel has boxes of its own).
QComboBox* comboWith(QWidget* window, const QString& item)
{
    for (QComboBox* box : window->findChildren<QComboBox*>())
        if (box->findText(item) >= 0)
            return box;
    return nullptr;
}

QDoubleSpinBox* spinWithTip(QWidget* window, const QString& tipStart)
{
    for (QDoubleSpinBox* box : window->findChildren<QDoubleSpinBox*>())
        if (box->toolTip().startsWith(tipStart))
            return box;
    return nullptr;
}

QString messageText;
// Answers the next message box with `answer` and keeps its text.
void answerBox(QMessageBox::StandardButton answer)
{
    testsupport::whenModal([answer](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        messageText = box->text();
        box->button(answer) ? box->button(answer)->click() : box->accept();
    });
}

} // namespace

class LesionWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QList<db::InstanceRow> calcium;
    QList<db::InstanceRow> stones;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 48;
        plan.rowSpacing = plan.columnSpacing = 0.5;
        plan.slices = 3;
        plan.sliceSpacing = plan.sliceThickness = 3.0;
        plan.rescaleSlope = 0.1;
        plan.pixel = [](int x, int y, int z) { return z == 1 ? calciumStored(x, y) : 400; };
        calcium = testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("ca")), plan).files);
        QCOMPARE(calcium.size(), 3);

        // A 10 × 6 mm stone at 1200 HU turned 30° on slices 2–7 of ten, in a 60 mm body disc.
        fixtures::SeriesPlan s;
        s.rows = s.columns = 160;
        s.rowSpacing = s.columnSpacing = 0.5;
        s.slices = 10;
        s.sliceSpacing = s.sliceThickness = 2.0;
        s.pixel = [](int x, int y, int z) {
            const double dx = (x + 0.5 - 90) * 0.5, dy = (y + 0.5 - 80) * 0.5, t = M_PI / 6;
            const double u = dx * std::cos(t) + dy * std::sin(t), w = -dx * std::sin(t) + dy * std::cos(t);
            if (z >= 2 && z <= 7 && (u / 5) * (u / 5) + (w / 3) * (w / 3) <= 1.0)
                return 1200;
            const double bx = (x + 0.5 - 80) * 0.5, by = (y + 0.5 - 80) * 0.5;
            return bx * bx + by * by <= 30.0 * 30.0 ? 40 : -1000;
        };
        stones = testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("st")), s).files);
        QCOMPARE(stones.size(), 10);
    }

    void factoriesAreFilled()
    {
        launch::Factories f;
        analysiswindows::registerFactories(f);
        QVERIFY(f.coronaryCalcium && f.hematomaVolume && f.stoneAnalysis);
        QVERIFY(!launch::missingWindows(f).contains(QStringLiteral("CoronaryCalciumWindow")));
        QPointer<QWidget> w = f.coronaryCalcium({}, 5, QStringLiteral("пусто"), nullptr, 40, 400);
        QVERIFY(w && w->testAttribute(Qt::WA_DeleteOnClose));
        w->close();
        QTRY_VERIFY(!w);
    }

    // Tagged regions only, each lesion once; the report sums 11.0 for the first artery holding
    // the lesions; the draft takes the section; the export's name is sanitised and reads back.
    void calciumWindowScoresOnce()
    {
        auto* window = new CoronaryCalciumWindow(calcium, 1, QStringLiteral("КТ сердца 3.0 мм"), nullptr, 40, 400);
        QPointer<CoronaryCalciumWindow> guard(window);
        window->show();
        ImageViewportWidget* panel = window->viewport();
        QCOMPARE(panel->currentSliceIndex(), 1);
        // Untagged first: drawn while marking is off, it is not a region.
        drawRegion(panel, 1, QRectF(2, 2, 44, 44));
        QComboBox* artery = comboWith(window, QStringLiteral("ПКА (RCA)"));
        artery->setCurrentIndex(3); // RCA
        button(window, QStringLiteral("Обводить очаги"))->setChecked(true);
        QCOMPARE(panel->measurementController()->mode(), MeasureEllipseArea);
        drawRegion(panel, 1, QRectF(5, 25, 35, 15));
        artery->setCurrentIndex(1); // LAD
        drawRegion(panel, 1, QRectF(2, 2, 44, 44));
        button(window, QStringLiteral("Обводить очаги"))->setChecked(false);
        QCOMPARE(panel->measurementController()->mode(), MeasurePan);

        button(window, QStringLiteral("Пересчитать"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QString html = window->reportLabel()->text();
        QVERIFY2(html.contains(QStringLiteral("<b>Очагов найдено автоматически:</b> 3 (в 2 областях поиска)")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("<tr><td>ПНА (LAD)</td><td>1</td><td>4.0</td></tr>")));
        QVERIFY(html.contains(QStringLiteral("<tr><td>ПКА (RCA)</td><td>2</td><td>7.0</td></tr>")));
        QVERIFY(html.indexOf(QStringLiteral("ПНА (LAD)")) < html.indexOf(QStringLiteral("ПКА (RCA)")));
        QVERIFY(html.contains(QStringLiteral("(Agatston):</b> 11.0<br>")));
        QVERIFY(html.contains(QStringLiteral("лёгкий (11-100)")));
        QVERIFY(html.contains(QStringLiteral("шаг серии 3.00 мм, вклад каждого среза умножен на 1.00")));
        // The same score as results for the study's report: each artery with lesions at its site,
        // then the total, by the Agatston method. Opened without a viewer, there is nowhere to
        // save them, and the button stays hidden.
        {
            namespace codes = dicom::reading::codes;
            StudyResultsSaver* saver = window->resultsSaver();
            QVERIFY(!saver->button()->isVisibleTo(window));
            QVERIFY(saver->button()->isEnabled());
            const struct {
                const char* id;
                dicom::reading::Code site;
                double score;
            } expected[] = {{"Agatston: ПНА (LAD)", codes::leftAnteriorDescendingArtery(), 4.0},
                            {"Agatston: ПКА (RCA)", codes::rightCoronaryArtery(), 7.0},
                            {"Agatston: всего", codes::coronaryArtery(), 11.0}};
            const QList<dicom::reading::Measurement> results = saver->results();
            QCOMPARE(results.size(), 3);
            for (int i = 0; i < 3; ++i) {
                const dicom::reading::Measurement& m = results[i];
                QCOMPARE(m.trackingId, QString::fromUtf8(expected[i].id));
                QVERIFY(m.findingSite.sameAs(expected[i].site));
                QCOMPARE(m.values.size(), 1);
                QVERIFY(m.values[0].concept.sameAs(codes::calciumScore()));
                QVERIFY(m.values[0].method.sameAs(codes::agatstonMethod()));
                QCOMPARE(m.values[0].value, expected[i].score);
            }
        }

        const QString target = tmp.filePath(QStringLiteral("calcium.png"));
        QString proposed;
        testsupport::whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            proposed = dialog->selectedFiles().value(0);
            testsupport::chooseFile(dialog, target);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        window->exportReport();
        QVERIFY2(QFileInfo(proposed).fileName().startsWith(QStringLiteral("CoronaryCalcium_КТ_сердца_3_0_мм_")),
                 qPrintable(proposed));
        const QImage back(target);
        QVERIFY(!back.isNull());
        // The report under a band naming the patient as the viewer does.
        const QSize report = window->reportLabel()->grab().size();
        QVERIFY(back.width() >= report.width());
        const int band = back.height() - report.height();
        QVERIFY2(band > 10, qPrintable(QString::number(band)));
        int ink = 0;
        for (int y = 0; y < band - 1; ++y)
            for (int x = 0; x < back.width(); ++x)
                ink += qGray(back.pixel(x, y)) < 100;
        QVERIFY2(ink > 50, qPrintable(QString::number(ink)));
        QCOMPARE(analysiswindows::patientHeader(calcium),
                 QStringLiteral("TEST PATIENT  ·  ID: P0001  ·  15.01.2024 10:15"));

        // "Очистить все контуры" answered No keeps the regions, Yes drops them all.
        answerBox(QMessageBox::No);
        button(window, QStringLiteral("Очистить все контуры"))->click();
        QCOMPARE(panel->measurementController()->count(), 3);
        answerBox(QMessageBox::Yes);
        button(window, QStringLiteral("Очистить все контуры"))->click();
        QCOMPARE(panel->measurementController()->count(), 0);
        QVERIFY(!window->resultsSaver()->button()->isEnabled());

        // Nothing marked: the message, no new report.
        answerBox(QMessageBox::Ok);
        button(window, QStringLiteral("Пересчитать"))->click();
        QTRY_VERIFY(messageText.startsWith(QStringLiteral("Не размечено ни одной области поиска.")));
        window->close();
        QTRY_VERIFY(!guard);
    }

    // Opened from a viewer, the window finds the viewer's reader session and offers the save.
    void resultsGoToTheViewersSession()
    {
        QMainWindow viewer;
        auto* session = new ReadingSession(nullptr, QString(), &viewer);
        auto* window = new CoronaryCalciumWindow(calcium, 1, QStringLiteral("КТ сердца"), &viewer, 40, 400);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(window->resultsSaver()->session(), session);
        window->show();
        QVERIFY(window->resultsSaver()->button()->isVisible());
        QVERIFY(!window->resultsSaver()->button()->isEnabled()); // nothing scored yet
        delete window;
    }

    // A pass whose window is gone drops its result; an empty series or one of unreadable files
    // gives the messages, never a crash.
    void passOutlivesWindow()
    {
        QList<db::InstanceRow> rows = calcium;
        rows[2].filePath = tmp.filePath(QStringLiteral("missing.dcm"));
        auto* window = new CoronaryCalciumWindow(rows, 2, QStringLiteral("x"), nullptr, 0, 0);
        QPointer<CoronaryCalciumWindow> guard(window);
        window->show();
        button(window, QStringLiteral("Обводить очаги"))->setChecked(true);
        for (int i = 0; i < 3; ++i)
            drawRegion(window->viewport(), i, QRectF(2, 2, 44, 44));
        button(window, QStringLiteral("Пересчитать"))->click();
        answerBox(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY(!guard);
        analysiswindows::slicePassPool()->waitForDone();
        QCoreApplication::processEvents();

        auto* empty = new HematomaVolumeWindow({}, 3, QStringLiteral("пусто"), nullptr, 40, 80);
        empty->show();
        QCOMPARE(empty->segmentBloodOnSlice(0).pixelCount, 0);
        answerBox(QMessageBox::Ok);
        button(empty, QStringLiteral("Рассчитать объём"))->click();
        QTRY_VERIFY(messageText.startsWith(QStringLiteral("Кровь не найдена.")));
        empty->close();
    }

    // Outlines on two slices with filling on; the report carries the planimetry of the blood
    // pixels, ABC/2 and the per-slice table; bounds may be entered in either order.
    void hematomaWindowReport()
    {
        auto* window = new HematomaVolumeWindow(calcium, 0, QStringLiteral("гематома"), nullptr, 40, 80);
        window->show();
        // Reversed: 200 … 129 HU takes the rim and the 130 HU lesion.
        spinWithTip(window, QStringLiteral("Нижняя"))->setValue(200);
        spinWithTip(window, QStringLiteral("Верхняя"))->setValue(129);
        button(window, QStringLiteral("Обводить гематому"))->setChecked(true);
        QCOMPARE(window->viewport()->measurementController()->mode(), MeasureSmoothContour);
        comboWith(window, QStringLiteral("Сглаженный контур"))->setCurrentIndex(1);
        QCOMPARE(window->viewport()->measurementController()->mode(), MeasureEllipseArea);
        drawRegion(window->viewport(), 1, QRectF(20, 20, 20, 20));
        QCOMPARE(window->searchRegionsForSlice(0).size(), 0); // before the first marked slice
        window->pollContourChanges();
        QVERIFY2(window->sliceLine()->text().startsWith(QStringLiteral("Срез 2: площадь крови 7.5 мм²")),
                 qPrintable(window->sliceLine()->text()));
        button(window, QStringLiteral("Рассчитать объём"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QString html = window->reportLabel()->text();
        // 30 pixels (rim 18 + lesion 12) of 0.25 mm² on one 3 mm slice: 0.0225 ml.
        QVERIFY2(html.contains(QStringLiteral("<span style='font-size:16pt'>0.0 мл</span>")), qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("Срезов с кровью: 1 (шаг 3.00 мм)")));
        QVERIFY(html.contains(QStringLiteral("Диапазон плотности крови: 129–200 HU")));
        QVERIFY(html.contains(QStringLiteral("C = 3.0 мм")));
        // The per-slice rows sit in a table view under the text; the draft and the PNG keep them.
        QVERIFY(!html.contains(QStringLiteral("<table")));
        QCOMPARE(window->reportRows()->rows(), (QList<QStringList>{{"2", "7.5", "130"}}));
        // The volume in millilitres (cm3) and the mean density, for the study's report.
        const QList<dicom::reading::Measurement> results = window->resultsSaver()->results();
        QCOMPARE(results.size(), 1);
        QVERIFY(results[0].finding.sameAs(dicom::reading::codes::hematoma()));
        QCOMPARE(results[0].values.size(), 2);
        QVERIFY(results[0].values[0].unit.sameAs(dicom::reading::codes::cubicCentimetre()));
        QVERIFY(qAbs(results[0].values[0].value - 0.0225) < 1e-6);
        QCOMPARE(qRound(results[0].values[1].value), 130);
        QVERIFY(window->reportDialog()->findChild<QTableView*>());
        // Made and shown off screen while the pass ran, the dialog is now on screen, and gives
        // the text the height it needs.
        QTRY_VERIFY(window->reportDialog()->windowHandle() && window->reportDialog()->windowHandle()->isExposed());
        auto* area = window->reportDialog()->findChild<QScrollArea*>();
        QVERIFY(area);
        QLabel* text = window->reportLabel();
        QTRY_VERIFY2(area->viewport()->height() >= text->heightForWidth(area->viewport()->width()),
                     qPrintable(QStringLiteral("%1 px for %2 px of text").arg(area->viewport()->height())
                                    .arg(text->heightForWidth(area->viewport()->width()))));
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        const QList<protocoldraft::Section> draft = protocoldraft::collectSections(QString());
        bool drafted = false;
        for (const protocoldraft::Section& section : draft)
            drafted |= section.title == QStringLiteral("Объём гематомы")
                       && section.text.contains(QStringLiteral("Срезов с кровью: 1"))
                       && section.text.contains(QStringLiteral("\n2\t7.5\t130"));
        QVERIFY(drafted);
        const QString target = tmp.filePath(QStringLiteral("hematoma.png"));
        testsupport::whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            testsupport::chooseFile(dialog, target);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        window->exportReport();
        const QImage back(target);
        const QImage label = window->reportLabel()->grab().toImage();
        QCOMPARE(back.width(), label.width());
        QVERIFY(back.height() > label.height()); // text, header row and the slice row
        answerBox(QMessageBox::Yes); // its outline goes with it
        window->close();
    }

    // A 40 × 20 mm bleed turned 30° on the fixture's pixels (0.9 mm wide, 0.7 mm tall) and 1.25 mm
    // slices: the report's A and B are its longest axis and the one across, C three slices.
    void hematomaAxesOfATurnedBleed()
    {
        fixtures::SeriesPlan plan;
        plan.columns = 80;
        plan.rows = 100;
        plan.slices = 3;
        const double sx = plan.columnSpacing, sy = plan.rowSpacing, t = M_PI / 6;
        plan.pixel = [=](int x, int y, int) {
            const double dx = (x - 40) * sx, dy = (y - 50) * sy;
            const double u = dx * std::cos(t) + dy * std::sin(t), w = -dx * std::sin(t) + dy * std::cos(t);
            return (u / 20) * (u / 20) + (w / 10) * (w / 10) <= 1.0 ? 70 : 30;
        };
        const QList<db::InstanceRow> rows =
            testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("turned")), plan).files);
        QCOMPARE(rows.size(), 3);
        auto* window = new HematomaVolumeWindow(rows, 0, QStringLiteral("гематома"), nullptr, 40, 80);
        window->show();
        button(window, QStringLiteral("Обводить гематому"))->setChecked(true);
        comboWith(window, QStringLiteral("Сглаженный контур"))->setCurrentIndex(1);
        for (int slice : {0, 2})
            drawRegion(window->viewport(), slice, QRectF(-30, -40, 140, 180));
        button(window, QStringLiteral("Рассчитать объём"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("A = ([0-9.]+) мм, B = ([0-9.]+) мм, C = ([0-9.]+) мм"))
                .match(window->reportLabel()->text());
        QVERIFY2(m.hasMatch(), qPrintable(window->reportLabel()->text()));
        QVERIFY2(std::abs(m.captured(1).toDouble() - 40.0) <= 1.0, qPrintable(m.captured(0)));
        QVERIFY2(std::abs(m.captured(2).toDouble() - 20.0) <= 1.0, qPrintable(m.captured(0)));
        QVERIFY2(std::abs(m.captured(3).toDouble() - 3.75) <= 0.05, qPrintable(m.captured(0)));
        answerBox(QMessageBox::Yes);
        window->close();
    }

    // A pass that finds nothing opens its box from its completion (window-modal) instead of
    // waiting in it: no nested event loop, and the window goes on behind it.
    void nothingFoundIsNotWaitedFor_data()
    {
        QTest::addColumn<bool>("stones");
        QTest::addColumn<QString>("text");
        QTest::newRow("calcium, no region") << false << QStringLiteral("Не размечено ни одной области поиска.");
        QTest::newRow("stones, none inside") << true << QStringLiteral("Внутри размеченных областей камень не найден.");
    }
    void nothingFoundIsNotWaitedFor()
    {
        QFETCH(bool, stones);
        QFETCH(QString, text);
        QWidget* window = nullptr;
        if (stones) {
            auto* w = new StoneAnalysisWindow(this->stones, 3, QStringLiteral("почки"), nullptr, 300, 1500);
            button(w, QStringLiteral("Обводить камень"))->setChecked(true);
            drawRegion(w->viewport(), 9, QRectF(5, 5, 10, 10)); // air, far from the stone
            w->pollContourChanges();
            window = w;
        } else {
            window = new CoronaryCalciumWindow(calcium, 1, QStringLiteral("КТ сердца"), nullptr, 40, 400);
        }
        QPointer<QWidget> guard(window);
        window->show();
        button(window, stones ? QStringLiteral("Рассчитать") : QStringLiteral("Пересчитать"))->click();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = window->findChild<QMessageBox*>()) && box->isVisible());
        QVERIFY2(box->text().startsWith(text), qPrintable(box->text()));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        box->accept();
        if (stones)
            answerBox(QMessageBox::Yes); // its outline goes with it
        window->close();
        QTRY_VERIFY(!guard);
    }

    // Automatic numbering joins the outline on slice 6 to the stone of slice 3; the stone is
    // measured on slices 3–6 (4 and 5 borrow), with its density exact and a skin distance.
    void stoneWindowNumbersAndMeasures()
    {
        auto* window = new StoneAnalysisWindow(stones, 3, QStringLiteral("почки"), nullptr, 300, 1500);
        QPointer<StoneAnalysisWindow> guard(window);
        window->show();
        button(window, QStringLiteral("Обводить камень"))->setChecked(true);
        drawRegion(window->viewport(), 3, QRectF(70, 60, 40, 40));
        window->pollContourChanges();
        drawRegion(window->viewport(), 6, QRectF(72, 62, 40, 40));
        window->pollContourChanges();
        QCOMPARE(window->usedStoneTags(), QStringList{QStringLiteral("stone1")});
        QVERIFY2(window->sliceLine()->text().startsWith(QStringLiteral("Срез 7 — Камень 1: ")),
                 qPrintable(window->sliceLine()->text()));
        // A second stone chosen by hand far away stays itself.
        comboWith(window, QStringLiteral("Авто"))->setCurrentIndex(5);
        drawRegion(window->viewport(), 9, QRectF(5, 5, 10, 10));
        window->pollContourChanges();
        QCOMPARE(window->usedStoneTags(), (QStringList{QStringLiteral("stone1"), QStringLiteral("stone5")}));

        button(window, QStringLiteral("Рассчитать"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QString html = window->reportLabel()->text();
        QVERIFY2(html.contains(QStringLiteral("Срезов с камнем: 4 (с 4 по 7)")), qPrintable(html));
        // A stone of one density: its core, its peak and the mean of its pixels agree.
        QVERIFY2(html.contains(QStringLiteral("<b>Плотность:</b> ядро камня 1200 HU, максимальная 1200 HU")),
                 qPrintable(html));
        // The stone goes on, whole, one slice past each end outline (slices 2 and 7): 6 × 2 mm.
        QVERIFY(html.contains(QStringLiteral("× 12.0 мм (краниокаудально)")));
        QVERIFY(html.contains(QStringLiteral("<b>Расстояние кожа–камень:</b> ")));
        QVERIFY(!html.contains(QStringLiteral("не определено")));
        QVERIFY(html.contains(QStringLiteral("Внутри областей не найдено пикселей плотнее 200 HU")));
        // The stone found goes into the study's report as measured: largest size, volume, density;
        // the empty outline of stone 5 adds nothing.
        const QList<dicom::reading::Measurement> results = window->resultsSaver()->results();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].trackingId, QStringLiteral("Конкременты: Камень 1"));
        QCOMPARE(results[0].finding.value, QStringLiteral("95570007"));
        QCOMPARE(results[0].values.size(), 3);
        QVERIFY2(html.contains(QStringLiteral("<b>Наибольший размер:</b> %1 мм").arg(results[0].values[0].value, 0, 'f', 1)),
                 qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("<b>Объём:</b> %1 мм³").arg(results[0].values[1].value * 1000.0, 0, 'f', 0)),
                 qPrintable(html));
        QCOMPARE(results[0].values[1].unit.value, QStringLiteral("cm3"));
        QCOMPARE(results[0].values[2].value, 1200.0);
        QVERIFY(window->resultsSaver()->button()->isEnabled());
        answerBox(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY(!guard);
    }

    // Report rules of the pure builder: one slice gives one step of length; an undetermined skin
    // distance reads "не определено"; stones without pixels have no summary line.
    void stoneReportRules()
    {
        analysis::StoneSlice k;
        k.sliceIndex = 2;
        for (int x = 0; x < 10; ++x)
            k.pixels << QPoint(x, 0);
        k.areaMm2 = 10 * 0.25;
        k.sumHu = 10 * 700;
        k.maxHu = 700;
        QList<db::InstanceRow> rows(4);
        for (int i = 0; i < 4; ++i) {
            rows[i].sliceLocation = i * 2.5;
            rows[i].pixelSpacingX = rows[i].pixelSpacingY = 0.5;
        }
        const analysiswindows::StoneReport r = analysiswindows::stoneReportHtml(
            {QStringLiteral("stone2")}, {{{k, -1.0}}}, rows, 200);
        QCOMPARE(r.found, 1);
        QVERIFY2(r.html.contains(QStringLiteral("мм (аксиально) × 2.5 мм (краниокаудально)")), qPrintable(r.html));
        QVERIFY(r.html.contains(QStringLiteral("не определено (срез не аксиальный или край тела вне снимка)")));
        QVERIFY(r.html.contains(QStringLiteral("<h4 style='color:#50c8ff'>Камень 2</h4>")));
        // A stone on one slice is shorter than two slabs: partial volume lowers all it reads, so
        // its composition is not guessed from its density.
        QVERIFY(!r.html.contains(QStringLiteral("Промежуточная плотность")));
        QVERIFY(r.html.contains(QStringLiteral("Состав по плотности не оценивается: камень слишком мал")));
        QVERIFY(!r.html.contains(QStringLiteral(", кожа–камень")));
        // One slice: the extent is the step, said to be so; no orientation, no side.
        QVERIFY(r.html.contains(QStringLiteral("краниокаудальный размер — по числу срезов (1 × 2.5 мм)")));
        QVERIFY(r.html.contains(QStringLiteral("<b>Положение:</b> сторона не определена (нет ориентации среза), срез 3")));
    }

    // A stone 7 mm head to foot (5 mm across, 1000 HU in 40 HU tissue) whose slices each hold the
    // average of their slab, outlined on the first and last slices where it shows: its extent
    // comes from its edges, not from the count of slices (which gives 9.0 mm in every row but the
    // last). The side comes from the patient's coordinates: the stone lies to the image's right
    // in every row, which is the patient's left head first and the patient's right feet first
    // (Image Orientation −1\0\0\0\1\0). A stone thinner than a slice is measured by the count
    // of slices and said to be. 0.7 × 0.9 mm pixels.
    void stoneExtentAndSide_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("halfLength");
        QTest::addColumn<double>("shift");
        QTest::addColumn<bool>("feetFirst");
        QTest::addColumn<double>("length");
        QTest::addColumn<bool>("limited");
        QTest::newRow("3 mm, edges in slices") << 3.0 << 3.5 << 0.0 << false << 7.0 << false;
        QTest::newRow("3 mm, an edge past the outlines") << 3.0 << 3.5 << 1.2 << false << 7.0 << false;
        QTest::newRow("1.5 mm") << 1.5 << 3.5 << -0.75 << false << 7.0 << false;
        QTest::newRow("3 mm, feet first") << 3.0 << 3.5 << 0.0 << true << 7.0 << false;
        QTest::newRow("2 mm stone in one 3 mm slice") << 3.0 << 1.0 << 0.0 << false << 3.0 << true;
    }
    void stoneExtentAndSide()
    {
        QFETCH(double, step);
        QFETCH(double, halfLength);
        QFETCH(double, shift);
        QFETCH(bool, feetFirst);
        QFETCH(double, length);
        QFETCH(bool, limited);
        const double centre = 15.0 + shift;
        // The share of slice k's slab [k·step ∓ step/2] the stone fills at a point whose squared
        // distance from its axis, in its own half-axes, is rho2.
        auto fill = [=](int k, double rho2) {
            if (rho2 >= 1.0)
                return 0.0;
            const double h = halfLength * std::sqrt(1.0 - rho2);
            const double lo = std::max(centre - h, k * step - step / 2), hi = std::min(centre + h, k * step + step / 2);
            return std::max(0.0, hi - lo) / step;
        };
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 64;
        plan.rowSpacing = 0.9;
        plan.columnSpacing = 0.7;
        plan.slices = int(std::lround(30.0 / step));
        plan.sliceSpacing = plan.sliceThickness = step;
        if (feetFirst)
            plan.rowDir = {-1.0, 0.0, 0.0};
        plan.pixel = [=](int x, int y, int k) {
            const double bx = (x - 32) * 0.7, by = (y - 32) * 0.9;
            if (bx * bx + by * by > 20.0 * 20.0)
                return -1000;
            const double sx = (x - 50) * 0.7 / 2.5, sy = (y - 32) * 0.9 / 2.5;
            return int(std::lround(40 + 960 * fill(k, sx * sx + sy * sy)));
        };
        const QList<db::InstanceRow> rows = testsupport::archiveRows(
            fixtures::writeSeries(tmp.filePath(QStringLiteral("stone_%1").arg(QTest::currentDataTag())), plan).files);
        QCOMPARE(rows.size(), plan.slices);
        int first = -1, last = -1;
        for (int k = 0; k < rows.size(); ++k)
            if (fill(k, 0.0) >= 0.2) {
                first = first < 0 ? k : first;
                last = k;
            }
        QVERIFY(first >= 0);

        auto* window = new StoneAnalysisWindow(rows, first, QStringLiteral("почки"), nullptr, 300, 1500);
        QPointer<StoneAnalysisWindow> guard(window);
        window->show();
        button(window, QStringLiteral("Обводить камень"))->setChecked(true);
        for (int k : {first, last}) {
            drawRegion(window->viewport(), k, QRectF(43, 25, 14, 14));
            window->pollContourChanges();
        }
        QCOMPARE(window->usedStoneTags(), QStringList{QStringLiteral("stone1")});
        button(window, QStringLiteral("Рассчитать"))->click();
        QTRY_VERIFY(window->reportDialog() && window->reportDialog()->isVisible());
        const QString html = window->reportLabel()->text();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("× ([0-9.]+) мм \\(краниокаудально\\)")).match(html);
        QVERIFY2(m.hasMatch(), qPrintable(html));
        QVERIFY2(std::abs(m.captured(1).toDouble() - length) <= 0.5, qPrintable(html));
        QCOMPARE(html.contains(QStringLiteral("краниокаудальный размер — по числу срезов")), limited);
        if (!limited)
            QVERIFY2(html.contains(QStringLiteral("<b>Наибольший размер:</b> %1 мм<br>").arg(m.captured(1))),
                     qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("<b>Положение:</b> %1, срез ")
                                   .arg(feetFirst ? QStringLiteral("справа") : QStringLiteral("слева"))),
                 qPrintable(html));
        QVERIFY(html.contains(QStringLiteral("Камень 1 (%1, срез ")
                                  .arg(feetFirst ? QStringLiteral("справа") : QStringLiteral("слева"))));
        // The outlines would be lost: the window asks first.
        answerBox(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY(!guard);
    }

    // The slice line under the controls reads on a light and on a dark palette: its text stands
    // well apart from the window behind it, in both windows that carry one.
    void sliceLineReadsOnEitherPalette_data()
    {
        QTest::addColumn<bool>("stonesWindow");
        QTest::addColumn<bool>("dark");
        for (bool stonesWindow : {false, true})
            for (bool dark : {false, true})
                QTest::addRow("%s, %s", stonesWindow ? "stones" : "hematoma", dark ? "dark" : "light")
                    << stonesWindow << dark;
    }

    void sliceLineReadsOnEitherPalette()
    {
        QFETCH(bool, stonesWindow);
        QFETCH(bool, dark);
        QPalette palette;
        const QColor back = dark ? QColor(30, 30, 30) : QColor(240, 240, 240);
        const QColor text = dark ? QColor(230, 230, 230) : QColor(20, 20, 20);
        palette.setColor(QPalette::Window, back);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Base, back);
        QMainWindow* window = stonesWindow
            ? static_cast<QMainWindow*>(new StoneAnalysisWindow(stones, 0, QStringLiteral("п"), nullptr, 40, 400))
            : static_cast<QMainWindow*>(new HematomaVolumeWindow(calcium, 0, QStringLiteral("п"), nullptr, 40, 80));
        window->setPalette(palette);
        window->show();
        auto* line = window->findChild<QLabel*>(QStringLiteral("sliceLine"));
        QVERIFY(line);
        line->setText(QStringLiteral("Срез 1: ████ площадь"));
        const QImage picture = line->grab().toImage();
        int farthest = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                farthest = std::max(farthest, std::abs(qGray(picture.pixel(x, y)) - qGray(back.rgb())));
        QVERIFY2(farthest >= 150, qPrintable(QString::number(farthest)));
        window->close();
    }

    // Closing a window that holds outlines asks first: No keeps the window and its outlines, Yes
    // closes it; a window without outlines closes without a word. The panel's corners and the
    // exported header name the patient.
    void closingAsksBeforeOutlinesAreLost_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("hematoma") << 0;
        QTest::newRow("stones") << 1;
        QTest::newRow("calcium") << 2;
    }
    void closingAsksBeforeOutlinesAreLost()
    {
        QFETCH(int, kind);
        const auto make = [&]() -> QMainWindow* {
            if (kind == 0)
                return new HematomaVolumeWindow(calcium, 1, QStringLiteral("г"), nullptr, 40, 80);
            if (kind == 1)
                return new StoneAnalysisWindow(calcium, 1, QStringLiteral("к"), nullptr, 40, 400);
            return new CoronaryCalciumWindow(calcium, 1, QStringLiteral("с"), nullptr, 40, 400);
        };
        const auto panelOf = [](QMainWindow* w) { return w->findChild<ImageViewportWidget*>(); };
        QPointer<QMainWindow> window = make();
        window->show();
        ImageViewportWidget* panel = panelOf(window);
        const db::SeriesOverlayInfo& overlay = panel->seriesOverlayInfo();
        QCOMPARE(overlay.patientName, QStringLiteral("TEST^PATIENT"));
        QVERIFY2(cornertexts::compose(overlay, calcium[1], {1, 3, 40, 400, 0, {}})
                     .topLeft.startsWith(QStringLiteral("TEST PATIENT\nID: P0001")),
                 qPrintable(cornertexts::compose(overlay, calcium[1], {1, 3, 40, 400, 0, {}}).topLeft));
        drawRegion(panel, 1, QRectF(5, 5, 20, 20));
        QCOMPARE(panel->measurementController()->count(), 1);

        messageText.clear();
        answerBox(QMessageBox::No);
        QVERIFY(!window->close());
        QCOMPARE(messageText, QStringLiteral("Закрыть окно? Обведённые области и результаты будут потеряны."));
        QVERIFY(window && window->isVisible());
        QCOMPARE(panel->measurementController()->count(), 1);
        answerBox(QMessageBox::Yes);
        QVERIFY(window->close());
        QTRY_VERIFY(!window);

        // Nothing drawn: no question. Should one come, the stand-by answer notes it.
        QPointer<QMainWindow> bare = make();
        bare->show();
        bool asked = false;
        testsupport::whenModal(
            [&asked](QWidget* w) {
                asked = true;
                w->close();
            },
            300);
        QVERIFY(bare->close());
        QTRY_VERIFY(!bare);
        QTest::qWait(400); // the stand-by answer gives up before the next test
        QVERIFY(!asked);
    }

    void exportNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces and dots") << QStringLiteral("КТ 1.5 мм") << QStringLiteral("X_КТ_1_5_мм_20240102_030405.png");
        QTest::newRow("ё and Ё") << QStringLiteral("ёжЁ") << QStringLiteral("X__ж__20240102_030405.png");
        QTest::newRow("nothing allowed") << QStringLiteral(" .ё ") << QStringLiteral("X___20240102_030405.png");
        QTest::newRow("kept") << QStringLiteral("a-B_9") << QStringLiteral("X_a-B_9_20240102_030405.png");
    }

    void exportNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(analysiswindows::exportFileName(QStringLiteral("X"), title,
                                                 QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))),
                 name);
    }
};

QW_TEST_CLASS(LesionWindowsTest)

#include "tst_lesion_windows.moc"
