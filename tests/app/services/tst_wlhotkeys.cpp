/*
 * Presses digit keys in test windows and checks which brightness window is applied, stored or
 * reset. One filter on the application object sees the keys and passes them to a target: the one
 * registered for the window, or else one made from a panel found inside it. Recorder plays the
 * registered target and ProbePanel the found panel, and both log the calls they get. Stored slots
 * live in QSettings, which is cleared before each test. Where focus and key delivery do not
 * matter, the tests call the wlhotkeys functions directly on windows that are never shown.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/WindowLevelPanel.h"
#include "services/wlhotkeys.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>
#include <new>

using namespace testsupport;

namespace {

// Stands in for the image panel: a series window, optionally a shown reconstruction with its
// own window, and a log of what the hotkeys asked of it.
class ProbePanel : public QWidget, public WindowLevelPanel {
public:
    explicit ProbePanel(bool series, QWidget* parent = nullptr) : QWidget(parent), series(series)
    {
        setMinimumSize(100, 100);
    }

    bool hasSeriesLoaded() const override { return series; }
    // Without a series it returns false and leaves c and w untouched; otherwise the
    // reconstruction's pair takes precedence over the series pair.
    bool shownWindow(double& c, double& w) const override
    {
        if (!series)
            return false;
        c = reconstruction ? reconCentre : centre;
        w = reconstruction ? reconWidth : width;
        return true;
    }
    void setWindowPreset(const render::WindowLevel& wl) override
    {
        // Centre goes into x and width into y, so a whole log compares in one QCOMPARE.
        applied << QPointF(wl.center, wl.width);
    }
    void resetWindowToDefault() override { ++resets; }

    bool series = false;
    bool reconstruction = false;
    double centre = 40, width = 400, reconCentre = 0, reconWidth = 0;
    QList<QPointF> applied;
    int resets = 0;
};

// The target's lambdas keep this object's address, so it must stay in place for as long as they
// can be called. The default 39.6/400.4 is fractional on purpose of the storing test: it is saved
// as 40/400.
struct Recorder {
    double centre = 39.6, width = 400.4;
    bool readable = true;
    QList<QPointF> applied;
    int resets = 0;

    wlhotkeys::Target target()
    {
        // Fills in numbers even when it returns false, so the caller has to go by the result and
        // not by the values.
        return {[this](double& c, double& w) {
                    c = centre;
                    w = width;
                    return readable;
                },
                [this](double c, double w) { applied << QPointF(c, w); }, [this] { ++resets; }};
    }
};

// setFocus gives a widget the keyboard only once its window is active, so tests that press keys
// start here.
void activate(QWidget* w)
{
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
}

} // namespace

class TestWlHotkeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { wlhotkeys::installFilter(qApp); }
    void init() { clearSettings(); }

    // Keys as a user presses them, through the application-wide filter.
    void digitsOnARegisteredMainWindow()
    {
        QMainWindow window;
        auto* field = new QLineEdit(&window);
        window.setCentralWidget(new QWidget);
        field->move(0, 0);
        Recorder rec;
        wlhotkeys::registerWindow(&window, rec.target());
        activate(&window);
        // Moves the focus off the line edit, where a digit would count as typing.
        window.centralWidget()->setFocus();

        QTest::keyClick(&window, Qt::Key_3);
        QCOMPARE(rec.applied, QList<QPointF>{QPointF(300, 600)});
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Окно 3: КТ сосудов (300/600)"));

        // Keypad digits arrive with KeypadModifier set, which must not disqualify them the way
        // Shift does.
        QTest::keyClick(&window, Qt::Key_7, Qt::KeypadModifier);
        QCOMPARE(rec.applied.last(), QPointF(-600, 1500));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Окно 7: Лёгкие (-600/1500)"));

        QTest::keyClick(&window, Qt::Key_0);
        QCOMPARE(rec.resets, 1);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Окно: исходное"));

        rec.applied.clear();
        // Slot 8 has no built-in window, and the settings were cleared, so the key only shows a
        // hint.
        QTest::keyClick(&window, Qt::Key_8);
        QVERIFY(rec.applied.isEmpty());
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Клавиша 8 не задана — настройте окно и нажмите Ctrl+8, чтобы сохранить его"));

        // Rounding happens on storing: 39.6 becomes 40 and 400.4 becomes 400.
        QTest::keyClick(&window, Qt::Key_8, Qt::ControlModifier);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey8/center")).toDouble(), 40.0);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey8/width")).toDouble(), 400.0);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Текущее окно (40/400) записано в клавишу 8"));

        QTest::keyClick(&window, Qt::Key_8);
        QCOMPARE(rec.applied, QList<QPointF>{QPointF(40, 400)});
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Окно 8: пользовательское (40/400)"));

        // Not consumed: Ctrl with a digit other than 8 or 9, Shift, Ctrl+Shift.
        rec.applied.clear();
        QTest::keyClick(&window, Qt::Key_5, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_5, Qt::ShiftModifier);
        // Slot 9 has to stay empty here, as the last check of this test relies on it too.
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(rec.applied.isEmpty());
        QVERIFY(!QSettings().contains(QStringLiteral("viewer/windowHotkey9/center")));

        // Digits typed into a text field stay there.
        field->setFocus();
        // The text reaching the field shows that the filter let the keys through.
        QTest::keyClicks(field, QStringLiteral("27"));
        QCOMPARE(field->text(), QStringLiteral("27"));
        QVERIFY(rec.applied.isEmpty());

        // A target that has nothing to read stores nothing.
        window.centralWidget()->setFocus();
        rec.readable = false;
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier);
        QVERIFY(!QSettings().contains(QStringLiteral("viewer/windowHotkey9/center")));
    }

    // -40.5 must become -41 and 1499.5 become 1500. Adding 0.5 and taking the floor would give -40
    // for the first, which is why a negative centre is used.
    void roundingHalvesAwayFromZero()
    {
        QWidget window;
        Recorder rec;
        rec.centre = -40.5;
        rec.width = 1499.5;
        wlhotkeys::registerWindow(&window, rec.target());
        wlhotkeys::storePreset(&window, 9);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey9/center")).toDouble(), -41.0);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey9/width")).toDouble(), 1500.0);
    }

    // Hand-edited settings: a width missing next to a centre reads as 0; a centre that is no
    // number counts as not stored.
    void storedSlotsFromABrokenFile()
    {
        QWidget window;
        Recorder rec;
        wlhotkeys::registerWindow(&window, rec.target());
        QSettings().setValue(QStringLiteral("viewer/windowHotkey8/center"), 55);
        wlhotkeys::recallPreset(&window, 8);
        QCOMPARE(rec.applied, QList<QPointF>{QPointF(55, 0)});
        QSettings().setValue(QStringLiteral("viewer/windowHotkey9/center"), QStringLiteral("abc"));
        wlhotkeys::recallPreset(&window, 9);
        // Still the one entry from slot 8, so the unreadable slot 9 applied nothing.
        QCOMPARE(rec.applied.size(), 1);
    }

    // An unregistered window falls back to its panels: the first shown panel with a series in
    // child order, and feedback as a tool tip because it is no main window.
    void unregisteredWindowUsesItsFirstPanelWithSeries()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* empty = new ProbePanel(false);
        auto* hidden = new ProbePanel(true);
        auto* nested = new QWidget;
        // Sits one level deeper than the others yet comes before last in depth-first order; a
        // search of direct children alone would pick last.
        auto* inner = new ProbePanel(true, nested);
        auto* last = new ProbePanel(true);
        layout->addWidget(empty);
        layout->addWidget(hidden);
        layout->addWidget(nested);
        layout->addWidget(last);
        activate(&window);
        // Hidden only after the window is shown, so it is a panel with a series that is passed
        // over for its visibility.
        hidden->hide();
        // Keeps the pointer off the panels, since the one under it would be preferred.
        QCursor::setPos(window.mapToGlobal(QPoint(-50, -50)));

        QTest::keyClick(&window, Qt::Key_2);
        QCOMPARE(inner->applied, QList<QPointF>{QPointF(60, 400)});
        QVERIFY(empty->applied.isEmpty() && hidden->applied.isEmpty() && last->applied.isEmpty());
        QCOMPARE(QToolTip::text(), QStringLiteral("Окно 2: Брюшная полость (60/400)"));

        // A panel under the mouse wins, if it belongs to the window.
        QCursor::setPos(last->mapToGlobal(last->rect().center()));
        // Some platforms ignore setPos; the rest of the test would then check the wrong panel.
        if (QCursor::pos() != last->mapToGlobal(last->rect().center()))
            QSKIP("this platform does not move the cursor");
        QTest::keyClick(&window, Qt::Key_5);
        QCOMPARE(last->applied, QList<QPointF>{QPointF(40, 80)});

        // Under the mouse, but without a series: no target, the key is not consumed.
        last->series = false;
        QTest::keyClick(&window, Qt::Key_5);
        // Both counts stay at 1: a pointed-at panel without a series does not hand the key on to
        // inner.
        QCOMPARE(last->applied.size(), 1);
        QCOMPARE(inner->applied.size(), 1);
    }

    // Ctrl+9 stores the window on screen: a shown reconstruction's, not the series window.
    void storingTakesTheShownReconstructionWindow()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* panel = new ProbePanel(true);
        // The series pair stays at 40/400, so storing the wrong one would show. The right one,
        // 49.6/350.2, is saved as 50/350.
        panel->reconstruction = true;
        panel->reconCentre = 49.6;
        panel->reconWidth = 350.2;
        layout->addWidget(panel);
        activate(&window);
        QCursor::setPos(window.mapToGlobal(QPoint(-50, -50)));
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey9/center")).toDouble(), 50.0);
        QCOMPARE(QSettings().value(QStringLiteral("viewer/windowHotkey9/width")).toDouble(), 350.0);
    }

    // The entry goes with its window; a new window at the same address starts unregistered.
    void registrationEndsWithTheWindow()
    {
        // Placement new in one buffer guarantees that the second widget gets the first one's
        // address. An entry keyed by pointer and left behind would then be found for the wrong
        // window.
        alignas(QWidget) unsigned char storage[sizeof(QWidget)];
        auto* first = new (storage) QWidget;
        Recorder rec;
        wlhotkeys::registerWindow(first, rec.target());
        // A null window must leave no entry either, which the null lookup below confirms.
        wlhotkeys::registerWindow(nullptr, rec.target());
        wlhotkeys::Target t;
        QVERIFY(wlhotkeys::targetFor(first, t));
        first->~QWidget();
        auto* second = new (storage) QWidget;
        QCOMPARE(static_cast<void*>(second), static_cast<void*>(first));
        QVERIFY(!wlhotkeys::targetFor(second, t));
        QVERIFY(!wlhotkeys::targetFor(nullptr, t));
        second->~QWidget();
    }

    void panelTargetOutlivesItsPanel()
    {
        QWidget window;
        auto* panel = new ProbePanel(true, &window);
        window.show();
        wlhotkeys::Target t;
        QVERIFY(wlhotkeys::targetFor(&window, t));
        // The target was obtained while the panel lived. Afterwards read must report false, and
        // apply and reset must do nothing harmful with the deleted panel.
        delete panel;
        double c = 0, w = 0;
        QVERIFY(!t.read(c, w));
        t.apply(1, 2);
        t.reset();
    }
};

QW_TEST_CLASS(TestWlHotkeys)
#include "tst_wlhotkeys.moc"
