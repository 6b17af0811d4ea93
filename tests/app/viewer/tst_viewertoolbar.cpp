#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "support/Ultrasound.h"

#include "services/wlhotkeys.h"
#include "viewer/ViewerWindow.h"
#include "services/WindowPreset.h"
#include "viewport/ImageViewportWidget.h"

#include <QApplication>
#include <QGraphicsView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using viewertest::Archive;

namespace {

const auto findAction = viewertest::actionByText;

QStringList menuTexts(QMenu& menu)
{
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return texts;
}

struct TwoPanels {
    Archive archive;
    QString study = fixtures::newUid();
    QString axial;
    std::unique_ptr<ViewerWindow> w;
    TwoPanels()
    {
        axial = archive.add(viewertest::axialPlan(study, 4, QStringLiteral("Axial")));
        w = std::make_unique<ViewerWindow>(&archive.database, study, axial);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QVERIFY(viewertest::opened(*w));
        w->setGridLayout(1, 2);
        w->setActiveViewport(1);
        w->loadSeriesByUid(axial);
    }
};

} // namespace

class TestViewerToolbar : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Transform, inversion and selection entries act on the active panel only.
    void toolbarActionsReachTheActivePanel()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        QCOMPARE(w.viewerToolbar()->windowTitle(), QStringLiteral("Инструменты"));
        findAction(&w, QStringLiteral("Повернуть на 90° по часовой стрелке"))->trigger();
        findAction(&w, QStringLiteral("Отразить горизонтально"))->trigger();
        QCOMPARE(w.panel(1)->viewTransform()->rotation(), 90);
        QCOMPARE(w.panel(0)->viewTransform()->rotation(), 0);
        findAction(&w, QStringLiteral("Повернуть на 90° против часовой стрелки"))->trigger();
        findAction(&w, QStringLiteral("Повернуть на 90° против часовой стрелки"))->trigger();
        QCOMPARE(w.panel(1)->viewTransform()->rotation(), 270);

        QAction* invert = findAction(&w, QStringLiteral("Инверсия"));
        invert->setChecked(true);
        QVERIFY(w.panel(1)->isInverted());
        QVERIFY(!w.panel(0)->isInverted());

        QAction* selectAll = findAction(&w, QStringLiteral("Выбрать все"));
        selectAll->trigger();
        QCOMPARE(w.panel(1)->printSelection()->selectedInstances().size(), 4);
        QVERIFY(w.panel(0)->printSelection()->selectedInstances().isEmpty());
        selectAll->trigger();
        QVERIFY(w.panel(1)->printSelection()->selectedInstances().isEmpty());

        // Corner texts off reaches every panel, also those outside the grid.
        findAction(&w, QStringLiteral("Данные пациента/серии на снимке"))->setChecked(false);
        w.setActiveViewport(7);
        w.loadSeriesByUid(f.axial);
        for (int i : {1, 7})
            QVERIFY(!w.panel(i)->cornerLabels().first()->isVisibleTo(w.panel(i)));

        // Entries that open windows not built yet are there, disabled.
        for (const char* text : {"Расчёты", "3D МногоПлоскостная Реконструкция", "Кардио-МРТ (SAX)"}) {
            QAction* a = findAction(&w, QString::fromUtf8(text));
            QVERIFY2(a && !a->isEnabled(), text);
        }
        QCOMPARE(w.toolAction(3)->isChecked(), true);
    }

    // The sun button users press for window/level is that tool: a left-drag in a panel then
    // windows (no ruler), the panel's quick-tool buttons show the tool in force, and a quick-tool
    // click switches the toolbar's tool too.
    void windowLevelButtonIsWhatTheLeftDragDoes()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        ImageViewportWidget* p = w.panel(1);
        QWidget* viewport = p->graphicsView()->viewport();
        QToolButton* sun = nullptr;
        for (QToolButton* b : w.viewerToolbar()->findChildren<QToolButton*>())
            if (b->toolTip() == QStringLiteral("Window/Level presets"))
                sun = b;
        QVERIFY(sun);
        QToolButton* ruler = p->quickToolButtonList().at(0);
        QVERIFY(ruler && ruler->isChecked());

        // A presets popup opened by the press is closed again, as the user's next click would.
        QTimer::singleShot(0, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        QTest::mouseClick(sun, Qt::LeftButton, {}, QPoint(8, sun->height() / 2));
        QVERIFY(w.toolAction(MeasureWindowLevel)->isChecked());
        QVERIFY(sun->isChecked());
        QVERIFY(!ruler->isChecked());
        const QPoint from(viewport->width() / 2, viewport->height() / 2);
        for (int drag = 0; drag < 2; ++drag) {
            const double centre = p->currentWindowCentre();
            const double width = p->currentWindowWidth();
            QTest::mousePress(viewport, Qt::LeftButton, {}, from);
            QTest::mouseMove(viewport, from + QPoint(15, 10));
            QTest::mouseMove(viewport, from + QPoint(30, 20));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(30, 20));
            QCOMPARE(p->currentWindowWidth(), width + 60);
            QCOMPARE(p->currentWindowCentre(), centre + 40);
            QCOMPARE(p->measurementController()->count(), 0);
            QVERIFY(!ruler->isChecked());
        }

        QTest::mouseClick(ruler, Qt::LeftButton);
        QVERIFY(ruler->isChecked());
        QVERIFY(w.toolAction(MeasureDistance)->isChecked());
        QVERIFY(!sun->isChecked());
        QCOMPARE(w.panel(0)->measurementController()->mode(), MeasureDistance);
    }

    // Cine advances the active panel and wraps; its rate sets the interval.
    void cineWrapsOnTheActivePanel()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        auto* cine = w.viewerToolbar()->findChild<QToolButton*>(QStringLiteral("cineButton"));
        QVERIFY(cine);
        w.panel(1)->showSlice(3);
        cine->setChecked(true);
        QTRY_COMPARE(w.panel(1)->currentSliceIndex(), 0);
        QTRY_COMPARE(w.panel(1)->currentSliceIndex(), 1);
        cine->setChecked(false);
    }

    // Built-in presets, digit entries and the slots as the menu lists them with no custom presets;
    // a custom preset saved from the active panel shows after the built-in ones and can be removed.
    void presetMenuAndCustomPresets()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        QMenu menu;
        w.presets()->rebuildWindowPresetMenu(&menu);
        QStringList texts = menuTexts(menu);
        QCOMPARE(texts.size(), 22);
        QCOMPARE(texts.count(QStringLiteral("---")), 2);
        QCOMPARE(texts.mid(0, 8), (QStringList{QStringLiteral("Лёгкие"), QStringLiteral("Кость"), QStringLiteral("Мозг"),
                                              QStringLiteral("Средостение"), QStringLiteral("Брюшная пол."),
                                              QStringLiteral("Мягкие ткани"), QStringLiteral("---"),
                                              QStringLiteral("Цифровые клавиши:")}));
        QCOMPARE(texts[8], QStringLiteral("1 — ОНМК (узкое окно, ранняя ишемия) (35/40)"));
        QCOMPARE(texts[14], QStringLiteral("7 — Лёгкие (-600/1500)"));
        // One name, one window: a digit preset named like a menu preset applies the same values.
        for (const WindowPreset& key : hotkeyWindowPresets())
            for (const WindowPreset& entry : builtinWindowPresets())
                if (key.name == entry.name)
                    QCOMPARE(QPointF(key.center, key.width), QPointF(entry.center, entry.width));
        QCOMPARE(texts[15], QStringLiteral("8 — пользовательский (не задан)"));
        QCOMPARE(texts[18], QStringLiteral("Записать текущее окно в клавишу 8 (Ctrl+8)"));
        QCOMPARE(texts.last(), QStringLiteral("Сохранить текущий как пресет…"));

        // The preset applies to the panel active when it fires, not when the menu was built.
        w.setActiveViewport(0);
        menu.actions().at(1)->trigger(); // "Кость"
        QCOMPARE(w.panel(0)->currentWindowCentre(), 300.0);
        QCOMPARE(w.panel(0)->currentWindowWidth(), 1500.0);

        // Storing slot 8 rounds the window; the menu shows it.
        w.panel(0)->setWindowPreset({40.4, 399.6});
        wlhotkeys::storePreset(&w, 8);
        w.presets()->rebuildWindowPresetMenu(&menu);
        QCOMPARE(menuTexts(menu)[15], QStringLiteral("8 — пользовательский (40/400)"));

        // Names of blanks store nothing; a padded name is stored trimmed; duplicates both go.
        for (const QString& name : {QStringLiteral("   "), QStringLiteral("  Печень  "), QStringLiteral("Печень")}) {
            testsupport::whenModal([name](QWidget* dialog) {
                auto* input = qobject_cast<QInputDialog*>(dialog);
                input->setTextValue(name);
                input->accept();
            });
            w.presets()->addCustomWindowPreset();
        }
        const QList<WindowPreset> stored = loadCustomWindowPresets();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.first().name, QStringLiteral("Печень"));
        QCOMPARE(stored.first().center, 40.4);
        w.presets()->rebuildWindowPresetMenu(&menu);
        texts = menuTexts(menu);
        QCOMPARE(texts.mid(6, 3), (QStringList{QStringLiteral("---"), QStringLiteral("Печень"), QStringLiteral("Печень")}));
        QCOMPARE(texts.last(), QStringLiteral("Удалить пользовательский пресет…"));
        saveCustomWindowPresets(stored + QList<WindowPreset>{{QStringLiteral("Другой"), 1, 2}});
        testsupport::whenModal([](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            input->setTextValue(QStringLiteral("Печень"));
            input->accept();
        });
        w.presets()->removeCustomWindowPreset();
        QCOMPARE(loadCustomWindowPresets().size(), 1);
        QCOMPARE(loadCustomWindowPresets().first().name, QStringLiteral("Другой"));
        QCOMPARE(QSettings().value(QStringLiteral("customWindowPresets/size")).toInt(), 1);
        saveCustomWindowPresets({});
        QVERIFY(loadCustomWindowPresets().isEmpty());
    }

    // The digit keys on the viewer act on its active panel: 1-7 the fixed table, 8 the stored
    // slot, 0 back to the file's window; an empty active panel is left alone.
    void digitHotkeysAsATable()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        wlhotkeys::installFilter(qApp);
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSettings().setValue(QStringLiteral("viewer/windowHotkey8/center"), 123);
        QSettings().setValue(QStringLiteral("viewer/windowHotkey8/width"), 456);
        const struct {
            Qt::Key key;
            double centre, width;
        } cases[] = {
            {Qt::Key_1, 35, 40}, {Qt::Key_2, 60, 400}, {Qt::Key_3, 300, 600}, {Qt::Key_4, 300, 1500},
            {Qt::Key_5, 40, 80}, {Qt::Key_6, 40, 400}, {Qt::Key_7, -600, 1500}, {Qt::Key_8, 123, 456},
            {Qt::Key_0, 500, 1000},
        };
        for (const auto& c : cases) {
            QTest::keyClick(&w, c.key);
            QCOMPARE(w.panel(1)->currentWindowCentre(), c.centre);
            QCOMPARE(w.panel(1)->currentWindowWidth(), c.width);
        }
        w.setActiveViewport(5); // empty
        QTest::keyClick(&w, Qt::Key_1);
        QVERIFY(w.panel(5)->loadedInstances().isEmpty());
        QCOMPARE(w.panel(1)->currentWindowCentre(), 500.0);
    }

    // Switchable functions: ticked while on, a ticked entry switches off instead of starting
    // again; the tooltips name no vendor product and the GPU our program uses.
    void additionalFunctionsToggleOff()
    {
        TwoPanels f;
        ViewerWindow& w = *f.w;
        QAction probe(QStringLiteral("probe"));
        bool on = true;
        int offs = 0;
        w.windowFunctions()->registerToggleFunction(&probe, [&on] { return on; }, [&on, &offs] { on = false; ++offs; });
        w.windowFunctions()->registerToggleFunction(nullptr, [] { return true; }, [] {});
        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(probe.isCheckable() && probe.isChecked());
        QVERIFY(w.windowFunctions()->toggleOffWindowFunction(&probe));
        QVERIFY(!probe.isChecked());
        QVERIFY(!w.windowFunctions()->toggleOffWindowFunction(&probe));
        QCOMPARE(offs, 1);

        QAction windowEntry(QStringLiteral("window"));
        w.windowFunctions()->registerWindowFunction(&windowEntry);
        auto* analysis = new QWidget;
        analysis->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QWidget> gone(analysis);
        w.windowFunctions()->rememberActionWindow(&windowEntry, analysis);
        analysis->show();
        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(windowEntry.isChecked());
        QVERIFY(w.windowFunctions()->toggleOffWindowFunction(&windowEntry));
        QTRY_VERIFY(gone.isNull());
        w.windowFunctions()->refreshFunctionChecks();
        QVERIFY(!windowEntry.isChecked());

        QAction* cardiac = findAction(&w, QStringLiteral("Кардио-МРТ (SAX)"));
        QVERIFY(!cardiac->toolTip().contains(QStringLiteral("по образцу")));
        QVERIFY(cardiac->toolTip().startsWith(QStringLiteral("Анализ функции ЛЖ по короткоаксиальному cine-стеку: ")));
        QAction* endoscopy = findAction(&w, QStringLiteral("Виртуальная эндоскопия/колоноскопия"));
        QVERIFY(endoscopy->toolTip().contains(QStringLiteral("Только GPU (OpenGL 3.3).")));
        QVERIFY(!endoscopy->toolTip().contains(QStringLiteral("Direct3D")));
    }

    // A multi-frame loop plays at the pace its file recorded (Frame Time, or each step of a Frame
    // Time Vector); once the reader sets a speed, that speed; a stack of single images at the
    // speed set.
    void cinePlaysAtTheRecordedPace_data()
    {
        QTest::addColumn<QString>("timing");
        QTest::addColumn<QList<int>>("intervals"); // from each of the six frames to the next
        QTest::newRow("Frame Time 40 ms") << QStringLiteral("40") << QList<int>{40, 40, 40, 40, 40, 40};
        QTest::newRow("Frame Time Vector") << QStringLiteral("vector") << QList<int>{30, 50, 30, 50, 30, 38};
    }
    void cinePlaysAtTheRecordedPace()
    {
        QFETCH(QString, timing);
        QFETCH(QList<int>, intervals);
        Archive archive;
        QString error;
        const QString path = ultrasoundfixture::write(archive.dir.filePath(QStringLiteral("loop.dcm")), &error, 6, timing);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        QCOMPARE(archive.importFiles({path}), 1);
        const auto summary = dicom::DicomFile::readSummary(path);
        QVERIFY(summary);
        ViewerWindow w(&archive.database, summary->studyInstanceUid, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        ImageViewportWidget* panel = w.activePanel();
        QTRY_COMPARE(panel->loadedInstances().size(), 6);
        auto* cine = w.findChild<QToolButton*>(QStringLiteral("cineButton"));
        auto* timer = w.findChild<QTimer*>(QStringLiteral("cineTimer"));
        QVERIFY(cine && timer);
        // After each step: the frame shown and the time set to the next one.
        QList<QPair<int, int>> steps;
        connect(timer, &QTimer::timeout, this,
                [&] { steps.append({panel->currentSliceIndex(), timer->interval()}); });
        cine->setChecked(true);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), intervals[0]);
        QVERIFY(QTest::qWaitFor([&] { return steps.size() >= 8; }, 10000));
        cine->setChecked(false);
        QVERIFY(!timer->isActive());
        for (const auto& [frame, interval] : std::as_const(steps))
            QVERIFY2(interval == intervals[frame], qPrintable(QStringLiteral("frame %1: %2 ms").arg(frame).arg(interval)));
        // A speed the reader sets wins.
        auto* rate = w.findChild<QSpinBox*>();
        QVERIFY(rate);
        rate->setValue(rate->value() == 20 ? 25 : 20);
        cine->setChecked(true);
        QCOMPARE(timer->interval(), 1000 / rate->value());
        cine->setChecked(false);
    }

};

QW_TEST_CLASS(TestViewerToolbar)
#include "tst_viewertoolbar.moc"
