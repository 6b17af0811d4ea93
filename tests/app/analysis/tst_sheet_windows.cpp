// The lung nodule window on a fixture CT, the aorta map on the curved reformat of a tube phantom
// and the TAVI/EVAR sheet on measurements drawn in the MPR window, each opened through its seam.

#include "app/mpr/MprRig.h"
#include "app/mpr/MprWindowRig.h"
#include "support/TestMain.h"
#include "support/VesselVolumes.h"
#include "support/WidgetRig.h"

#include "analysis/AnalysisLaunch.h"
#include "analysis/AortaMapDialog.h"
#include "analysis/LungNoduleWindow.h"
#include "analysis/ProcedurePlanningDialog.h"
#include "analysis/SheetsLaunch.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/MprLaunch.h"
#include "output/protocoldraft.h"
#include "services/wlhotkeys.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cmath>

namespace {

QString lastMessage;
int messageCount = 0;
// Answers the next message box with `answer`, keeping its text.
void answerBox(QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    testsupport::whenModal([answer](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        lastMessage = box->text();
        ++messageCount;
        box->button(answer) ? box->button(answer)->click() : box->accept();
    });
}

QPushButton* takeButtonFor(QWidget* dialog, const QString& label)
{
    return dialog->findChild<QPushButton*>(QStringLiteral("take:") + label);
}

// The aorta map's report-draft section as the draft would take it.
QString draftText()
{
    QString text;
    for (const protocoldraft::Section& s : protocoldraft::collectSections(QString()))
        if (s.title == QStringLiteral("Аортальная карта"))
            text += s.text;
    return text;
}

} // namespace

class MeasurementSheetsWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QList<db::InstanceRow> ct;
    QList<db::InstanceRow> noduleCt;
    launch::Factories sheets; // the aorta map and the planning sheet, as main registers them

private slots:
    void initTestCase()
    {
        measurementsheets::registerFactories(sheets);
        // The fixture's pixels (0.9 mm wide, 0.7 mm tall), five slices; an 18 × 7 mm nodule on
        // slice 2, 20 × 10 pixels.
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 64;
        plan.slices = 5;
        plan.pixel = [](int x, int y, int z) {
            const double dx = (x - 32) / 10.0, dy = (y - 32) / 5.0;
            return z == 2 && dx * dx + dy * dy <= 1.0 ? 40 : -850;
        };
        ct = testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("ct")), plan).files);
        QCOMPARE(ct.size(), 5);

        // A 10 mm solid nodule (40 HU) in lung (-850 HU) on 0.7 × 0.9 mm pixels and 1.25 mm slices,
        // its rim blurred as a scanner blurs it (Gaussian, sigma 0.7 mm): half-way between lung and
        // nodule lies exactly 5 mm from the centre, pixel (24, 20) of slice 1.
        fixtures::SeriesPlan lung;
        lung.columns = 48;
        lung.rows = 40;
        lung.columnSpacing = 0.7;
        lung.rowSpacing = 0.9;
        lung.slices = 3;
        lung.sliceThickness = lung.sliceSpacing = 1.25;
        lung.windowCenter = 40; // the file's own window is soft tissue
        lung.windowWidth = 400;
        lung.pixel = [](int x, int y, int z) {
            const double dx = (x - 24) * 0.7, dy = (y - 20) * 0.9, dz = (z - 1) * 1.25;
            const double inside = 0.5 * std::erfc(-(5.0 - std::sqrt(dx * dx + dy * dy + dz * dz)) / (0.7 * std::sqrt(2.0)));
            return int(std::lround(-850.0 + 890.0 * inside));
        };
        noduleCt = testsupport::archiveRows(fixtures::writeSeries(tmp.filePath(QStringLiteral("nodule")), lung).files);
        QCOMPARE(noduleCt.size(), 3);
    }

    void noduleWindowOpensThroughTheViewerSeam()
    {
        launch::Factories f;
        analysiswindows::registerFactories(f);
        QVERIFY(f.lungNodule);
        QVERIFY(!launch::missingWindows(f).contains(QStringLiteral("LungNoduleWindow")));
        const QList<std::pair<int, int>> slices{{99, 4}, {-3, 0}, {2, 2}};
        for (const auto& [asked, shown] : slices) {
            QPointer<QWidget> w = f.lungNodule(ct, asked, QStringLiteral("КТ ОГК"), nullptr, -600, 1500);
            auto* window = qobject_cast<LungNoduleWindow*>(w.data());
            QVERIFY(window && window->testAttribute(Qt::WA_DeleteOnClose));
            QCOMPARE(window->windowTitle(), QStringLiteral("Узел в лёгком — КТ ОГК"));
            QCOMPARE(window->currentSlice(), shown);
            QCOMPARE(window->viewport()->currentSliceIndex(), shown);
            w->close();
            QTRY_VERIFY(!w);
        }
    }

    // The ROI gives the diameter beside it, the summary grades the mean diameter, the follow-up
    // box re-grades; an empty ROI returns to the hint; the hotkeys keep a width of at least 1.
    void noduleFromTheRoi()
    {
        LungNoduleWindow window(ct, 2, QStringLiteral("КТ"), nullptr, -600, 1500);
        window.resize(900, 750);
        window.show();
        MprViewportWidget* view = window.viewport();
        QCOMPARE(view->measurementMode(), RoiHu);
        QCOMPARE(view->pixelSpacingMm(), 0.9);
        const QString hint = QStringLiteral("Обведите узел инструментом «ROI (HU)»");
        QVERIFY(window.summaryLabel()->text().contains(hint));
        window.followUpBox()->setChecked(true);
        QVERIFY(window.summaryLabel()->text().contains(hint));
        window.followUpBox()->setChecked(false);

        view->graphicsView()->setTransform(QTransform::fromScale(4, 4));
        // 20 columns of 0.9 mm and 10 rows of 0.7 mm: 18 × 7 mm (swapped spacings read 14 × 9).
        mprrig::dragImage(*view, QPointF(22, 27), QPointF(42, 37));
        QCOMPARE(view->measurementTexts().value(0), QStringLiteral("Узел: 18.0 мм"));
        QString summary = window.summaryLabel()->text();
        QVERIFY2(summary.contains(QStringLiteral("<b>Диаметр (наибольший):</b> 18.0 мм<br>")), qPrintable(summary));
        QVERIFY(summary.contains(QStringLiteral("12.5 мм<br><b>Оценочный объём</b>")));
        QVERIFY(summary.contains(QStringLiteral("(приближение эллипсоидом): 0.82 см³")));
        QVERIFY(summary.contains(QStringLiteral("<b>Lung-RADS:</b> Категория 4A")));
        window.followUpBox()->setChecked(true);
        QVERIFY(window.summaryLabel()->text().contains(QStringLiteral("<b>Lung-RADS:</b> Категория 4B")));

        // Scrolling keeps the nodule; a zero-size ROI clears it.
        emit view->sliceIndexRequested(3);
        QCOMPARE(window.currentSlice(), 3);
        QVERIFY(window.summaryLabel()->text().contains(QStringLiteral("Категория 4B")));
        QCOMPARE(window.onRoiDrawn(QRectF(5, 5, 0, 4)), QStringLiteral("ROI пуст"));
        QVERIFY(window.summaryLabel()->text().contains(hint));

        wlhotkeys::Target target;
        QVERIFY(wlhotkeys::targetFor(&window, target));
        double c = 0, w = 0;
        QVERIFY(target.read(c, w));
        QCOMPARE(w, 1500.0);
        target.apply(50, 0.5);
        QCOMPARE(window.windowWidth(), 1.0);
        QCOMPARE(window.windowCenter(), 50.0);
        target.reset();
        QCOMPARE(window.windowWidth(), 0.0);
        QVERIFY(!target.read(c, w));
    }

    // Whatever window the viewer hands over, the window opens on lung, where the nodule's edge
    // shows where it is: an outline drawn where the picture turns from nodule to lung grey then
    // measures the true 10 mm and 0.52 cm³.
    void noduleOpensOnLungAndMeasuresTrue_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("width");
        QTest::newRow("soft tissue") << 40.0 << 400.0;
        QTest::newRow("file's window") << 0.0 << 0.0;
        QTest::newRow("bone") << 300.0 << 1500.0;
    }
    void noduleOpensOnLungAndMeasuresTrue()
    {
        QFETCH(double, centre);
        QFETCH(double, width);
        LungNoduleWindow window(noduleCt, 1, QStringLiteral("КТ ОГК"), nullptr, centre, width);
        window.resize(900, 750);
        window.show();
        MprViewportWidget* view = window.viewport();
        QImage shown;
        for (QGraphicsItem* item : view->graphicsView()->scene()->items())
            if (auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item))
                shown = pixmap->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(48, 40));

        // Where the grey crosses half-way between lung and nodule, to a fraction of a pixel,
        // walking out from the centre along a row or a column.
        const auto grey = [&](int x, int y) { return double(qGray(shown.pixel(x, y))); };
        const double half = (grey(1, 1) + grey(24, 20)) / 2.0;
        QVERIFY2(grey(24, 20) - grey(1, 1) > 60, "the nodule hardly stands out");
        const auto edge = [&](int x, int y, int dx, int dy) {
            while (grey(x + dx, y + dy) >= half) {
                x += dx;
                y += dy;
            }
            const double inner = grey(x, y), outer = grey(x + dx, y + dy);
            const double t = (inner - half) / (inner - outer);
            return QPointF(x + 0.5 + dx * t, y + 0.5 + dy * t);
        };
        const QPointF topLeft(edge(24, 20, -1, 0).x(), edge(24, 20, 0, -1).y());
        const QPointF bottomRight(edge(24, 20, 1, 0).x(), edge(24, 20, 0, 1).y());
        view->graphicsView()->setTransform(QTransform::fromScale(8, 8));
        view->graphicsView()->centerOn(24, 20);
        QApplication::processEvents();
        const QRect before = view->geometry();
        mprrig::dragImage(*view, topLeft, bottomRight);
        const radiocalc::sheets::NoduleMeasure& n = window.nodule();
        QVERIFY(n.valid);
        // The summary that appears with the outline takes room kept for it: the picture stays put.
        QApplication::processEvents();
        QCOMPARE(view->geometry(), before);
        QVERIFY2(std::abs(n.largestDiameterMm - 10.0) <= 0.3, qPrintable(QString::number(n.largestDiameterMm)));
        QVERIFY2(std::abs(n.meanDiameterMm - 10.0) <= 0.3, qPrintable(QString::number(n.meanDiameterMm)));
        QVERIFY2(std::abs(n.volumeMm3 - 4.0 / 3.0 * M_PI * 125.0) <= 0.05 * 523.6, qPrintable(QString::number(n.volumeMm3)));
        QCOMPARE(window.windowCenter(), -600.0);
        QCOMPARE(window.windowWidth(), 1500.0);
    }

    // Outlines drawn close together around a nodule: each label lies beside its own outline,
    // covering no outline (the nodule included) and no other label.
    void noduleLabelsReadableAndApart()
    {
        LungNoduleWindow window(ct, 2, QStringLiteral("КТ"), nullptr, -600, 1500);
        window.resize(900, 750);
        window.show();
        MprViewportWidget* view = window.viewport();
        view->graphicsView()->setTransform(QTransform::fromScale(4, 4));
        view->graphicsView()->centerOn(32, 32);
        mprrig::dragImage(*view, QPointF(22, 27), QPointF(42, 37)); // the nodule
        mprrig::dragImage(*view, QPointF(24, 38), QPointF(40, 45)); // just below it
        mprrig::dragImage(*view, QPointF(24, 19), QPointF(40, 26)); // just above it
        QCOMPARE(view->measurementTexts().size(), 3);
        const QTransform toView = view->graphicsView()->viewportTransform();
        QList<QRectF> labels, outlines;
        for (QGraphicsItem* item : view->graphicsView()->scene()->items()) {
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text->isVisible()
                && text->text().startsWith(QStringLiteral("Узел")))
                labels << text->deviceTransform(toView).mapRect(text->boundingRect());
            else if (auto* ellipse = qgraphicsitem_cast<QGraphicsEllipseItem*>(item); ellipse && ellipse->isVisible()
                     && !(ellipse->flags() & QGraphicsItem::ItemIgnoresTransformations))
                outlines << toView.mapRect(ellipse->sceneBoundingRect());
        }
        QCOMPARE(labels.size(), 3);
        QCOMPARE(outlines.size(), 3);
        for (int i = 0; i < labels.size(); ++i) {
            for (int j = i + 1; j < labels.size(); ++j)
                QVERIFY2(!labels[i].intersects(labels[j]), "two labels on each other");
            for (const QRectF& outline : std::as_const(outlines))
                QVERIFY2(!labels[i].intersects(outline.adjusted(1, 1, -1, -1)), "a label over an outline");
        }
    }

    void emptySeriesAndFileWindow()
    {
        LungNoduleWindow empty({}, 3, QStringLiteral("пусто"), nullptr, 0, 0);
        QCOMPARE(empty.currentSlice(), 0);
        QCOMPARE(empty.onRoiDrawn(QRectF(0, 0, 10, 10)), QStringLiteral("Нет данных"));
        // Handed width 0 (the file's window): the slice is still shown.
        LungNoduleWindow own(ct, 2, QStringLiteral("КТ"), nullptr, 0, 0);
        QCOMPARE(own.viewport()->currentSliceIndex(), 2);
        QCOMPARE(own.viewport()->pixelSpacingMm(), 0.9);
    }

    // "Взять" on the curved reformat of a 10 mm tube stores its diameter within a voxel; the
    // equivalent mode, the edge warning, a provider failure and the draft section.
    void aortaMapFromTheCurvedReformat()
    {
        const fixtures::VesselVolumePlan plan{60, 60, 60, {0.5, 0.5, 1.0}, {-15.0, -15.0, 0.0}, -1000.0f};
        auto volume = std::make_shared<render::FusionVolume>(fixtures::vesselTubeVolume(plan, {0, 0, 0}, {0, 0, 60}, 5.0));
        CurvedMprWindow curved(volume, {{0.0, 0.0, 10.0}, {0.0, 0.0, 50.0}}, 300, 800, nullptr,
                               CurvedMprWindow::VesselAnalysis, std::nullopt, sheets);
        curved.resize(1200, 700);
        curved.show();
        QVERIFY(QTest::qWaitFor([&] { return !curved.isRebuilding() && !curved.lastResult().image.isNull(); }, 20000));
        QVERIFY(curved.aortaMapAction()->isEnabled());
        curved.aortaMapAction()->trigger();
        QPointer<AortaMapDialog> map = curved.findChild<AortaMapDialog*>();
        QVERIFY(map && map->isVisible());
        QVERIFY(map->windowTitle().startsWith(QStringLiteral("Аортальная карта — ")));
        QCOMPARE(draftText(), QString()); // nothing measured: no section

        const auto& rows = map->levelRows();
        QCOMPARE(rows.size(), 12);
        const QList<QPushButton*> takes = [&] {
            QList<QPushButton*> out;
            for (QPushButton* b : map->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Взять"))
                    out << b;
            return out;
        }();
        QCOMPARE(takes.size(), 12);
        curved.onResultPositionClicked(0.5, 0.5);
        takes[10]->click(); // infrarenal
        QVERIFY2(std::abs(rows[10].diameterSpin->value() - 10.0) <= 0.5,
                 qPrintable(QString::number(rows[10].diameterSpin->value())));
        QVERIFY(rows[10].positionLabel->text().endsWith(QStringLiteral(" мм")));
        QVERIFY(rows[10].positionLabel->toolTip().startsWith(QStringLiteral("Макс. ")));
        QVERIFY(draftText().startsWith(QStringLiteral("Аортальная карта (")));
        QVERIFY(draftText().contains(QStringLiteral("- Инфраренальный отдел: ")));

        // Closing hides; the action shows the same dialog again.
        map->close();
        QVERIFY(map && !map->isVisible());
        curved.aortaMapAction()->trigger();
        QCOMPARE(curved.findChildren<AortaMapDialog*>().size(), 1);
        QVERIFY(map->isVisible());
    }

    void aortaMapRowsAndQuestions()
    {
        AortaMapDialog::Sample next;
        QString nextError;
        AortaMapDialog map([&](QString* error) {
            *error = nextError;
            return next;
        }, QStringLiteral("Сосудистый анализ (тестовая версия) — длина кривой 412.0 мм ё"), nullptr);
        const auto& rows = map.levelRows();
        for (const auto& r : rows) {
            QCOMPARE(r.diameterSpin->text(), QStringLiteral("—"));
            QCOMPARE(r.positionLabel->text(), QStringLiteral("—"));
            QCOMPARE(r.verdictLabel->text(), QString());
            QCOMPARE(r.verdictLabel->styleSheet(), QStringLiteral("color:#aaaaaa;"));
        }
        QCOMPARE(rows[0].normLabel->text(), QStringLiteral("40 мм"));
        QCOMPARE(map.summary()->text(), QStringLiteral("Уровни ещё не измерены."));
        // Nothing measured: "Удалить все измерения" asks nothing.
        messageCount = 0;
        map.clearAllLevels();
        QCOMPARE(messageCount, 0);

        // Failures keep the row; the provider's own text or the default one.
        const QList<QString> errors{QStringLiteral("Реконструкция ещё не построена."), QString()};
        for (const QString& e : errors) {
            next = {};
            nextError = e;
            answerBox();
            map.measureLevel(2);
            QCOMPARE(lastMessage, e.isEmpty() ? QStringLiteral("Просвет в текущей позиции не найден.") : e);
            QCOMPARE(rows[2].diameterSpin->value(), 0.0);
        }

        // The equivalent mode stores the equivalent diameter; the edge warning comes first and the
        // sample is used; over 150 mm shows 150.
        nextError.clear();
        next = {123.4, true, 1134.0, 38.0, 41.26, 35.0, true};
        map.modeBox()->setCurrentIndex(1);
        answerBox();
        map.measureLevel(2);
        QVERIFY(lastMessage.startsWith(QStringLiteral("Просвет в этой точке выходит за окно")));
        QCOMPARE(rows[2].diameterSpin->value(), 38.0);
        QCOMPARE(rows[2].positionLabel->text(), QStringLiteral("123 мм"));
        QCOMPARE(rows[2].positionLabel->toolTip(),
                 QStringLiteral("Макс. 41.3 мм, мин. 35.0 мм, экв. 38.0 мм, площадь 1134 мм²"));
        QCOMPARE(rows[2].verdictLabel->text(), QStringLiteral("Норма"));
        map.modeBox()->setCurrentIndex(0);
        next = {10, true, 1, 1, 180.0, 1, false};
        map.measureLevel(9);
        QCOMPARE(rows[9].diameterSpin->value(), 150.0);

        // Switching the sex re-grades every level and changes every limit.
        map.sexBox()->setCurrentIndex(1);
        QCOMPARE(rows[0].normLabel->text(), QStringLiteral("36 мм"));
        QCOMPARE(rows[2].verdictLabel->text(), QStringLiteral("Расширение (эктазия)"));
        QCOMPARE(rows[2].verdictLabel->styleSheet(), QStringLiteral("color:#ffc040;"));

        // A typed value grades at once and leaves the position cell as it was.
        rows[3].diameterSpin->setValue(30);
        QCOMPARE(rows[3].verdictLabel->text(), QStringLiteral("Норма"));
        QCOMPARE(rows[3].positionLabel->text(), QStringLiteral("—"));
        map.copyText();
        QVERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral("Аортальная карта (Сосудистый")));
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("пол: женский)\n")));

        // No keeps every value; Yes clears them and the positions.
        answerBox(QMessageBox::No);
        map.clearAllLevels();
        QCOMPARE(lastMessage, QStringLiteral("Удалить измерения всех уровней?"));
        QCOMPARE(rows[2].diameterSpin->value(), 38.0);
        answerBox(QMessageBox::Yes);
        map.clearAllLevels();
        for (const auto& r : rows) {
            QCOMPARE(r.diameterSpin->value(), 0.0);
            QCOMPARE(r.positionLabel->text(), QStringLiteral("—"));
        }
        QCOMPARE(map.summary()->text(), QStringLiteral("Уровни ещё не измерены."));

        // The export's proposed name.
        QString proposed;
        testsupport::whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            testsupport::chooseFile(dialog, tmp.filePath(QStringLiteral("map.png")));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        map.exportPng();
        QVERIFY2(proposed.startsWith(QStringLiteral("AortaMap_Сосудистый_анализ_тестовая_версия_длина_кривой_412_0_мм_"
                                                    "_")),
                 qPrintable(proposed));
        QVERIFY(proposed.endsWith(QStringLiteral(".png")));
        QVERIFY(!QImage(tmp.filePath(QStringLiteral("map.png"))).isNull());
    }

    // Measurements drawn and selected in the MPR window reach the sheet's fields.
    void planningTakesFromTheMprWindow()
    {
        fixtures::SeriesPlan plan;
        plan.rows = plan.columns = 64;
        plan.slices = 6;
        plan.pixel = [](int x, int, int) { return x; };
        mprrig::WindowRig rig(plan, 40, 400, {}, sheets);
        QVERIFY(rig.ready());
        MprWindow& w = *rig.window;
        auto* action = w.findChild<QAction*>(QStringLiteral("planning"));
        QVERIFY(action && action->isEnabled());
        action->trigger();
        QPointer<ProcedurePlanningDialog> sheet = w.findChild<ProcedurePlanningDialog*>();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(sheet->windowTitle().startsWith(QStringLiteral("Планирование TAVI / EVAR — ")));
        sheet->tabs()->setCurrentIndex(1);

        MprViewportWidget* axial = w.viewport(Axial);
        axial->graphicsView()->setTransform(QTransform::fromScale(4, 4));
        // The axial picture has pixels of the finer spacing: rows keep theirs, the columns' span is
        // shared out over the picture's width.
        const double sx = axial->pixelSpacingMm(), sy = plan.rowSpacing;
        QVERIFY(std::abs(sx - plan.columns * plan.columnSpacing / std::round(plan.columns * plan.columnSpacing / sy)) < 1e-9);
        const auto mm = [](double v) { return QStringLiteral("%1 мм").arg(v, 0, 'f', 1); };
        LenientDoubleSpinBox* length = sheet->field(QStringLiteral("Длина шейки:"));
        LenientDoubleSpinBox* angle = sheet->field(QStringLiteral("Ангуляция шейки:"));
        LenientDoubleSpinBox* access = sheet->field(QStringLiteral("Мин. диаметр подвздошного доступа:"));
        QVERIFY(length && angle && access);

        // Nothing selected.
        answerBox();
        takeButtonFor(sheet, QStringLiteral("Длина шейки:"))->click();
        QCOMPARE(lastMessage, QStringLiteral("Выделите измерение в окне MPR (клик по нему), затем нажмите «Взять»."));
        QCOMPARE(length->value(), 0.0);

        w.setMprMeasurementMode(Ruler);
        mprrig::dragImage(*axial, QPointF(10, 10), QPointF(25, 10));
        QVERIFY(axial->selectedMeasurementIndex() >= 0);
        takeButtonFor(sheet, QStringLiteral("Длина шейки:"))->click();
        QCOMPARE(length->text(), mm(15 * sx));
        QVERIFY(std::abs(length->value() - 15 * sx) < 0.05);
        takeButtonFor(sheet, QStringLiteral("Мин. диаметр подвздошного доступа:"))->click();
        QCOMPARE(access->text(), mm(15 * sx));
        answerBox();
        takeButtonFor(sheet, QStringLiteral("Ангуляция шейки:"))->click();
        QCOMPARE(lastMessage, QStringLiteral("Для ангуляции выделите измерение «Угол»."));
        QCOMPARE(angle->value(), 0.0);

        // A 150° angle: the deviation from a straight axis.
        w.setMprMeasurementMode(Angle);
        const QPointF vertex(40, 40);
        mprrig::dragImage(*axial, vertex, vertex + QPointF(20, 0));
        const QPointF arm = vertex + QPointF(20 * std::cos(150 * M_PI / 180), -20 * std::sin(150 * M_PI / 180));
        mprrig::dragImage(*axial, arm + QPointF(1, 1), arm);
        takeButtonFor(sheet, QStringLiteral("Ангуляция шейки:"))->click();
        QVERIFY2(std::abs(angle->value() - 30.0) <= 0.3, qPrintable(angle->text()));

        // An ellipse: the larger rule takes its largest diameter; the annulus takes all four.
        w.setMprMeasurementMode(EllipseArea);
        mprrig::dragImage(*axial, QPointF(10, 30), QPointF(34, 46));
        takeButtonFor(sheet, QStringLiteral("Длина шейки:"))->click();
        const double dMax = 24 * sx, dMin = 16 * sy;
        QVERIFY(std::abs(length->value() - dMax) < 0.06);
        sheet->tabs()->setCurrentIndex(0);
        QPushButton* annulus = nullptr;
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Взять контур кольца"))
                annulus = b;
        annulus->click();
        QVERIFY(std::abs(sheet->field(QStringLiteral("Площадь кольца:"))->value() - M_PI * dMax * dMin / 4) < 0.06);
        QVERIFY(std::abs(sheet->field(QStringLiteral("Минимальный диаметр:"))->value() - dMin) < 0.06);
        QVERIFY(std::abs(sheet->field(QStringLiteral("Максимальный диаметр:"))->value() - dMax) < 0.06);
        const QString shape = QStringLiteral("(Dmin+Dmax)/2: %1; эксцентриситет %2% (выраженно овальное кольцо)")
                                  .arg(mm((dMin + dMax) / 2))
                                  .arg(QString::number((1 - dMin / dMax) * 100, 'f', 0));
        QVERIFY2(sheet->taviLabel()->text().contains(shape), qPrintable(sheet->taviLabel()->text()));

        // A ruler has no area: the contour message, nothing changes.
        w.setMprMeasurementMode(Ruler);
        mprrig::dragImage(*axial, QPointF(10, 55), QPointF(30, 55));
        answerBox();
        annulus->click();
        QVERIFY(lastMessage.startsWith(QStringLiteral("Выделите КОНТУР кольца")));
        QVERIFY(std::abs(sheet->field(QStringLiteral("Максимальный диаметр:"))->value() - dMax) < 0.06);

        // The action re-shows the same sheet; closing deletes it.
        action->trigger();
        QCOMPARE(w.findChildren<ProcedurePlanningDialog*>().size(), 1);
        sheet->close();
        QTRY_VERIFY(!sheet);
    }

    void planningCopiesTheShownTab()
    {
        ProcedurePlanningDialog sheet({}, QStringLiteral("КТА"), nullptr);
        sheet.tabs()->setCurrentIndex(1);
        // An empty sheet is not judged: no all-clear until a field a warning reads is filled.
        const QString clear =
            QStringLiteral("<span style='color:#70d070'>✅ Неблагоприятных признаков по заполненным полям нет</span>");
        QCOMPARE(sheet.evarLabel()->text(), QString());
        QVERIFY(!sheet.taviLabel()->text().contains(clear));
        sheet.field(QStringLiteral("Диаметр шейки:"))->setValue(24);
        QVERIFY(sheet.evarLabel()->text().contains(QStringLiteral("<b>26.4–28.8 мм</b>")));
        QVERIFY(sheet.evarLabel()->text().endsWith(clear));
        sheet.field(QStringLiteral("Высота устья ЛКА:"))->setValue(14);
        QVERIFY(sheet.taviLabel()->text().contains(clear));
        for (QPushButton* b : sheet.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Копировать текст"))
                b->click();
        QCOMPARE(QApplication::clipboard()->text().section(QLatin1Char('\n'), 0, 1),
                 QStringLiteral("Планирование EVAR (КТА)\nШейка: диаметр 24.0 мм, длина —, ангуляция —"));
        // Without a provider "Взять" explains instead of taking.
        answerBox();
        takeButtonFor(&sheet, QStringLiteral("Длина шейки:"))->click();
        QVERIFY(lastMessage.startsWith(QStringLiteral("Выделите измерение в окне MPR")));
        // Typed values are limited by the ranges.
        sheet.field(QStringLiteral("Ангуляция шейки:"))->setValue(500);
        QCOMPARE(sheet.field(QStringLiteral("Ангуляция шейки:"))->value(), 180.0);
        sheet.field(QStringLiteral("Площадь кольца:"))->setValue(9000);
        QCOMPARE(sheet.field(QStringLiteral("Площадь кольца:"))->value(), 5000.0);
        sheet.field(QStringLiteral("Длина шейки:"))->setValue(9000);
        QCOMPARE(sheet.field(QStringLiteral("Длина шейки:"))->value(), 400.0);
    }
};

QW_TEST_CLASS(MeasurementSheetsWindowsTest)
#include "tst_sheet_windows.moc"
