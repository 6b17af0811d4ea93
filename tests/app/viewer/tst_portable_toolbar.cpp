#include "ViewerFixture.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/ViewerWindow.h"
#include "services/WindowPreset.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using viewertest::Archive;

class TestPortableToolbar : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // The reduced toolbar: presets (built-in only) and seven tools; nothing of the full toolbar,
    // no customisation, and the stored toolbar choice is neither read nor written.
    void presetsAndTools()
    {
        saveCustomWindowPresets({WindowPreset{QStringLiteral("Мой"), 42, 84}});
        QSettings().setValue(QStringLiteral("toolbar/order"), QStringList{"print"});
        Archive archive;
        const QString study = fixtures::newUid();
        const QString axial = archive.add(viewertest::axialPlan(study, 4, QStringLiteral("Axial")));
        ViewerWindow w(&archive.database, study, axial, nullptr, true);
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));

        QVERIFY(!w.viewerToolbar());
        const QList<QToolBar*> bars = w.findChildren<QToolBar*>();
        QCOMPARE(bars.size(), 1);
        QToolBar* bar = bars.first();
        QCOMPARE(bar->windowTitle(), QStringLiteral("Инструменты"));
        QCOMPARE(bar->actions().size(), 3);
        QVERIFY(bar->actions().at(1)->isSeparator());
        auto* presets = qobject_cast<QToolButton*>(bar->widgetForAction(bar->actions().at(0)));
        auto* tools = qobject_cast<QToolButton*>(bar->widgetForAction(bar->actions().at(2)));
        QVERIFY(presets && tools);
        QCOMPARE(presets->toolTip(), QStringLiteral("Window/Level presets"));
        QCOMPARE(presets->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(tools->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(tools->toolTip(), QStringLiteral("Линейка"));

        // The six built-in CT presets, in menu order, custom ones left out; each reaches the active
        // panel with its own centre and width.
        const struct {
            const char* name;
            double centre;
            double width;
        } builtin[] = {{"Лёгкие", -600, 1500}, {"Кость", 300, 1500},        {"Мозг", 40, 80},
                       {"Средостение", 50, 350}, {"Брюшная пол.", 60, 400}, {"Мягкие ткани", 40, 400}};
        const QList<QAction*> presetEntries = presets->menu()->actions();
        QCOMPARE(presetEntries.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(presetEntries[i]->text(), QString::fromUtf8(builtin[i].name));
            presetEntries[i]->trigger();
            double centre = 0, width = 0;
            QVERIFY(w.panel(0)->shownWindow(centre, width));
            QCOMPARE(centre, builtin[i].centre);
            QCOMPARE(width, builtin[i].width);
        }

        QStringList captions;
        for (QAction* a : tools->menu()->actions()) {
            captions << a->text();
            QVERIFY(a->toolTip() == a->text() || a->toolTip().isEmpty()); // no tooltip of its own
        }
        QCOMPARE(captions, (QStringList{"Обзор", "Zoom", "Яркость (ЛКМ)", "Линейка", "ROI (HU)", "Лупа",
                                        "Калибровка линейки"}));
        QCOMPARE(w.toolAction(3)->isChecked(), true);
        for (int mode : {0, 1, 2, 3, 5, 19, 20})
            QVERIFY(w.toolAction(mode));
        QVERIFY(!w.toolAction(4));

        // A tool from the menu: every panel, and the button shows it.
        w.toolAction(1)->trigger();
        for (int i = 0; i < 9; ++i)
            QCOMPARE(int(w.panel(i)->measurementController()->mode()), 1);
        QCOMPARE(tools->toolTip(), QStringLiteral("Zoom"));
        // A quick tool the menu lacks still reaches every panel; the button keeps the last choice.
        emit w.panel(0)->quickToolRequested(MeasurementMode(4));
        for (int i = 0; i < 9; ++i)
            QCOMPARE(int(w.panel(i)->measurementController()->mode()), 4);
        QCOMPARE(tools->toolTip(), QStringLiteral("Zoom"));

        // A preset on an empty active panel reaches a panel that ignores it.
        w.setGridLayout(1, 2);
        w.setActiveViewport(1);
        presets->menu()->actions().at(0)->trigger();
        QVERIFY(w.panel(1)->loadedInstances().isEmpty());

        // No customisation: a right click does nothing and the stored choice is untouched.
        QCOMPARE(bar->contextMenuPolicy(), Qt::PreventContextMenu);
        QVERIFY(!QSettings().contains(QStringLiteral("toolbar/resetToDefaultDone_v3")));
        QCOMPARE(QSettings().value(QStringLiteral("toolbar/order")).toStringList(), QStringList{"print"});
    }
};

QW_TEST_CLASS(TestPortableToolbar)
#include "tst_portable_toolbar.moc"
