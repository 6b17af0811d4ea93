// The HU table by phases on a fixture study: phase rows and their recognition, loading through
// the cache, ROIs carried by patient position, the table, the notes and the copy text.

#include "ContrastStudyFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/ContrastLaunch.h"
#include "analysis/ContrastPhases.h"
#include "analysis/PhaseHuTableWindow.h"
#include "render/VolumeCache.h"
#include "viewport/MeasurementController.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QThreadPool>

namespace {

bool inBlock(int x, int y)
{
    return x >= 8 && x < 24 && y >= 8 && y < 24;
}

// Native 30, arterial 150, portal 110, delayed 55 HU in a block; one phase far along z, one
// shifted half a block along x, and a ramp 2x + 3y + 4z on a grid offset by fractions of a voxel.
struct PhaseStudy {
    contraststudy::Study study;
    QString native;
    QString ramp;

    PhaseStudy()
    {
        const auto block = [](int hu) { return [hu](int x, int y, int) { return inBlock(x, y) ? hu : -100; }; };
        ramp = study.addSeries(9, "Ramp", 32, 6, [](int x, int y, int z) { return 2 * x + 3 * y + 4 * z; }, -1, 0.8,
                               [](fixtures::SeriesPlan& p) { p.origin = {0.5, 0.25, 0.8}; });
        study.addSeries(7, "Shift x", 32, 6, block(200), -1, 0.0, [](fixtures::SeriesPlan& p) { p.origin.x = 16.0; });
        study.addSeries(8, "Shift z", 32, 6, block(200), -1, 100.0);
        study.addSeries(4, "Delayed 10 min", 32, 6, block(55));
        study.addSeries(3, "Portal venous", 32, 6, block(110));
        study.addSeries(2, "Arterial", 32, 6, block(150));
        native = study.addSeries(1, "Native", 32, 6, block(30));
        study.addSeries(5, "Scout", 32, 1, block(0));
        study.addSeries(6, "MR <b>T1</b>", 32, 6, block(0), -1, 0.0, [](fixtures::SeriesPlan& p) { p.modality = "MR"; });
    }
};

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void drawEllipse(PhaseHuTableWindow& w, int slice, const QRectF& rect)
{
    ImageViewportWidget* panel = w.panel();
    panel->showSlice(slice);
    MeasurementController* c = panel->measurementController();
    c->begin(rect.topLeft());
    c->update(rect.bottomRight());
    c->finish(rect.bottomRight());
}

QStringList rowTexts(QTableWidget* table, int row)
{
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return texts;
}

QStringList columnTexts(QTableWidget* table, int column)
{
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (auto* box = qobject_cast<QComboBox*>(table->cellWidget(r, column)))
            texts << box->currentText();
        else
            texts << (table->item(r, column) ? table->item(r, column)->text() : QString());
    }
    return texts;
}

// The hint box the window opened (without a nested event loop); closed after reading.
QString takeHint(QWidget* window)
{
    QString text;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            text = box->windowTitle() + QStringLiteral(": ") + box->text();
            box->close();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

void waitForPool()
{
    analysiswindows::passPool()->waitForDone(30000);
    QCoreApplication::processEvents();
}

} // namespace

class PhaseHuTableTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }
    void init() { render::VolumeCache::clearForTesting(); }

    void tableOfPhases()
    {
        PhaseStudy s;
        launch::Factories factories;
        contrastwindows::registerFactories(factories);
        const auto rows = s.study.rows(s.native);
        std::unique_ptr<QWidget> made(
            factories.phaseHuTable(&s.study.database, s.study.studyUid, s.native, rows, 99, "Нативная <i>КТ</i>", nullptr, 40, 400));
        auto* w = qobject_cast<PhaseHuTableWindow*>(made.get());
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Таблица HU по фазам — Нативная <i>КТ</i>"));
        QCOMPARE(w->panel()->currentSliceIndex(), 5); // clamped to the last slice
        w->show();

        // One-instance and other-modality series are not listed; rows go by series number.
        QTableWidget* phases = w->phaseTable();
        QCOMPARE(columnTexts(phases, 1),
                 (QStringList{"Нативная <i>КТ</i> (базовая)", "2 · Arterial (6 сн.)", "3 · Portal venous (6 сн.)",
                              "4 · Delayed 10 min (6 сн.)", "7 · Shift x (6 сн.)", "8 · Shift z (6 сн.)",
                              "9 · Ramp (6 сн.)"}));
        QCOMPARE(columnTexts(phases, 2), (QStringList{"Нативная", "Артериальная", "Портальная", "Отсроченная",
                                                     "Другая", "Другая", "Другая"}));
        QCOMPARE(columnTexts(phases, 3), (QStringList{"готово", "", "", "", "", "", ""}));
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("Найдено других фаз: 6. Отметьте нужные и нажмите «Загрузить фазы»."));

        button(w, "Загрузить фазы")->click();
        QCOMPARE(w->statusLabel()->text(),
                 QStringLiteral("Нечего загружать — отметьте фазы флажками (или они уже загружены)."));
        for (int r = 1; r < phases->rowCount(); ++r)
            phases->item(r, 0)->setCheckState(Qt::Checked);
        button(w, "Загрузить фазы")->click();
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("Загрузка фаз: 6…"));
        QCOMPARE(phases->item(1, 3)->text(), QStringLiteral("загрузка…"));
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(phases, 3), (QStringList(7, "готово")), 30000);
        // The phases hold the cache's own volumes, not copies.
        QCOMPARE(w->entries()[1].volume, render::VolumeCache::getOrBuildSharedFusionVolume(s.study.rows(w->entries()[1].seriesUid), nullptr));

        // Without an ROI: the hint, nothing else.
        button(w, "Рассчитать")->click();
        QCOMPARE(takeHint(w), QStringLiteral("Таблица HU: Поставьте хотя бы один ROI («Ставить ROI»)."));
        QCOMPARE(w->resultsTable()->rowCount(), 0);

        QPushButton* roiButton = button(w, "Ставить ROI");
        roiButton->setChecked(true);
        QCOMPARE(w->panel()->measurementController()->mode(), MeasureEllipseArea);
        drawEllipse(*w, 2, QRectF(10, 10, 11, 11));
        // A plain outline of another tool is not an ROI of this window.
        roiButton->setChecked(false);
        QCOMPARE(w->panel()->measurementController()->mode(), MeasurePan);
        w->panel()->setMeasurementMode(MeasureEllipseArea);
        drawEllipse(*w, 2, QRectF(1, 1, 4, 4));
        w->panel()->setMeasurementMode(MeasurePan);

        button(w, "Рассчитать")->click();
        QCOMPARE(takeHint(w), QString());
        QTableWidget* table = w->resultsTable();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Нативная\nНативная <i>КТ</i>"));
        QCOMPARE(table->horizontalHeaderItem(5)->text(), QStringLiteral("Другая\n7 · Shift x (6 сн.)"));
        const QStringList cells = rowTexts(table, 0);
        QCOMPARE(cells.mid(0, 5), (QStringList{"ROI 1 (срез 3)", "30 ± 0", "150 ± 0", "110 ± 0", "55 ± 0"}));
        QVERIFY2(cells[5].endsWith(" *"), qPrintable(cells[5]));
        QCOMPARE(cells[6], QStringLiteral("вне фазы"));
        QCOMPARE(cells.mid(8), (QStringList{"+120", "+80", "69%", "50%"}));
        const QString report = w->reportView()->toPlainText();
        QVERIFY(report.contains(QStringLiteral("прирост < 10 HU")) == false);
        QVERIFY(report.contains(QStringLiteral("снижение плотности после артериальной фазы — признак вымывания")));
        QVERIFY(w->copyText().startsWith(QStringLiteral("Таблица HU по фазам (Нативная <i>КТ</i>)\n\nROI 1 (срез 3):\n"
                                                        "  Нативная (Нативная <i>КТ</i>): 30 ± 0 HU\n")));
        QCOMPARE(w->statusLabel()->text(), QStringLiteral("ROI: 1, фаз в расчёте: 7"));

        contraststudy::shoot(w, "phase_hu_table");

        // The ramp phase: the carried means equal the ramp at the carried points (linear
        // interpolation of a linear ramp is exact; map_coordinates order 1 gives the same).
        const auto base = rows[2];
        const auto m = w->panel()->measurementController()->exportable(0);
        QVERIFY(m);
        const QList<QPoint> pixels = roiPixels(*m, 32, 32);
        const std::vector<double> carried = analysis::carriedValues(*w->entries()[6].volume, base, pixels);
        QCOMPARE(carried.size(), size_t(pixels.size()));
        double mean = 0, expected = 0;
        for (size_t i = 0; i < carried.size(); ++i) {
            mean += carried[i];
            const QPoint p = pixels[int(i)];
            expected += 2 * (p.x() - 0.5) + 3 * (p.y() - 0.25) + 4 * (base.imagePositionZ - 0.8) / 2.0;
        }
        QVERIFY(std::abs(mean / carried.size() - expected / carried.size()) < 0.01);

        // Clearing the ROIs empties the table and the report but keeps the copy text.
        const QString copy = w->copyText();
        button(w, "Удалить все ROI")->click();
        QCOMPARE(w->resultsTable()->rowCount(), 0);
        QVERIFY(w->reportView()->toPlainText().isEmpty());
        QCOMPARE(w->copyText(), copy);
    }

    void baseOnly()
    {
        contraststudy::Study study;
        const QString uid = study.addSeries(1, "Abdomen", 16, 3, [](int, int, int) { return 5; });
        PhaseHuTableWindow w(&study.database, study.studyUid, uid, study.rows(uid), 0, "Abdomen", nullptr, 0, 0);
        QCOMPARE(w.phaseTable()->rowCount(), 1);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("В исследовании нет других многосрезовых серий той же модальности."));
        // "Abdomen" is recognised as nothing: the fallback makes the base native.
        QCOMPARE(columnTexts(w.phaseTable(), 2), QStringList{"Нативная"});
        button(&w, "Ставить ROI")->setChecked(true);
        drawEllipse(w, 1, QRectF(4, 4, 6, 6));
        button(&w, "Рассчитать")->click();
        QCOMPARE(takeHint(&w), QStringLiteral("Таблица HU: Загрузите хотя бы одну фазу кроме базовой (флажок + «Загрузить фазы»)."));
        QCOMPARE(rowTexts(w.resultsTable(), 0), (QStringList{"ROI 1 (срез 2)", "5 ± 0", "—", "—", "—", "—"}));
        QVERIFY(w.reportView()->toPlainText().contains(QStringLiteral("нативная плотность ≤ 10 HU")));

        PhaseHuTableWindow none(nullptr, study.studyUid, uid, study.rows(uid), 0, "Abdomen", nullptr, 0, 0);
        QCOMPARE(none.phaseTable()->rowCount(), 1);
    }

    // A phase whose files went unreadable reads "ошибка" and can be loaded again; the base row and
    // the other phases are unaffected.
    void unreadablePhase()
    {
        contraststudy::Study study;
        const QString base = study.addSeries(1, "Native", 16, 3, [](int, int, int) { return 30; });
        const QString broken = study.addSeries(2, "Arterial", 16, 3, [](int, int, int) { return 150; });
        study.addSeries(3, "Portal", 16, 3, [](int, int, int) { return 110; });
        for (const db::InstanceRow& r : study.rows(broken))
            QFile::resize(r.filePath, 100);
        PhaseHuTableWindow w(&study.database, study.studyUid, base, study.rows(base), 1, "Native", nullptr, 0, 0);
        for (int r = 1; r < 3; ++r)
            w.phaseTable()->item(r, 0)->setCheckState(Qt::Checked);
        button(&w, "Загрузить фазы")->click();
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(w.phaseTable(), 3), (QStringList{"готово", "ошибка", "готово"}), 30000);
        QVERIFY(!w.entries()[1].volume);
        button(&w, "Загрузить фазы")->click();
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Загрузка фаз: 1…"));
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(w.phaseTable(), 3), (QStringList{"готово", "ошибка", "готово"}), 30000);
        button(&w, "Ставить ROI")->setChecked(true);
        drawEllipse(w, 1, QRectF(4, 4, 6, 6));
        button(&w, "Рассчитать")->click();
        QCOMPARE(rowTexts(w.resultsTable(), 0), (QStringList{"ROI 1 (срез 2)", "30 ± 0", "110 ± 0", "—", "+80", "—", "—"}));
        waitForPool();
    }

    // Closed while its phases load: the tasks run to their end and no handler runs.
    void closeWhileLoading()
    {
        PhaseStudy s;
        QPointer<PhaseHuTableWindow> w = new PhaseHuTableWindow(&s.study.database, s.study.studyUid, s.native,
                                                                s.study.rows(s.native), 0, "N", nullptr, 0, 0);
        w->show();
        for (int r = 1; r < w->phaseTable()->rowCount(); ++r)
            w->phaseTable()->item(r, 0)->setCheckState(Qt::Checked);
        button(w, "Загрузить фазы")->click();
        w->close();
        QTRY_VERIFY(w.isNull());
        waitForPool();
    }
};

QW_TEST_CLASS(PhaseHuTableTest)
#include "tst_phase_hu_table.moc"
