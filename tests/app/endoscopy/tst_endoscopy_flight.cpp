// The endoscopy window during a flight and after a failed path: the branch choice waits for the
// flight to stop, a fork passed on the way is named, and the reference areas say why there is no
// path instead of promising one.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "vrt3d/EndoscopyNavigation.h"
#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

const QString kLeft = QStringLiteral("← Левая ветка");
const QString kRight = QStringLiteral("Правая ветка →");

struct Opened {
    QTemporaryDir dir;
    QPointer<EndoscopyWindow> window;
    ~Opened()
    {
        if (window)
            window->close();
        QApplication::processEvents();
    }
};

// Opens the window on the volume with a seed in patient mm; true once its first path build has
// ended, `ok` saying how.
bool open(Opened& o, const render::MprVolume& v, const std::array<double, 3>& seed, bool* ok)
{
    const QList<db::InstanceRow> rows = archiveRows(fixtures::writeSeries(o.dir.path(), seriesPlanOf(v)).files);
    if (rows.size() != v.depth)
        return false;
    o.window = new EndoscopyWindow(rows, seed, 40, 400, QStringLiteral("Тест"));
    QSignalSpy built(o.window.data(), &EndoscopyWindow::pathBuildFinished);
    o.window->show();
    if (!built.wait(60000))
        return false;
    *ok = built.first().first().toBool();
    return true;
}

// Answers the end-of-path question with «Остановиться».
bool stopAtTheEnd()
{
    if (!QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 30000))
        return false;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Остановиться"))
            b->click();
    return QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 10000);
}

bool statusSaid(const QSignalSpy& messages, const QString& text)
{
    for (const QList<QVariant>& m : messages)
        if (m.first().toString() == text)
            return true;
    return false;
}

} // namespace

class EndoscopyFlightTest : public QObject {
    Q_OBJECT

private slots:
    // Flying the trunk up to the fork: the branch buttons are off while the camera moves and back
    // when the flight ends there; then, on the left branch's path, the fork the camera starts at
    // is named as the flight leaves it, forward into the branch and backward into the trunk.
    void branchChoiceAndForkDuringTheFlight()
    {
        Opened o;
        bool ok = false;
        QVERIFY(open(o, yTubeVolume(), {50, 20, 72}, &ok));
        QVERIFY(ok);
        EndoscopyWindow* w = o.window;
        QVERIFY(w->hasFork());
        w->speedSlider()->setValue(10);
        QPushButton* left = w->button(kLeft);
        QPushButton* right = w->button(kRight);
        QVERIFY(left && right && left->isEnabled() && right->isEnabled());

        w->button(QStringLiteral("▶ Полёт"))->setChecked(true);
        QVERIFY(!left->isEnabled());
        QVERIFY(!right->isEnabled());
        QVERIFY(stopAtTheEnd());
        QCOMPARE(w->positionSlider()->value(), w->positionSlider()->maximum());
        QVERIFY(left->isEnabled() && right->isEnabled());

        QSignalSpy built(w, &EndoscopyWindow::pathBuildFinished);
        left->click();
        QVERIFY(built.wait(60000));
        QVERIFY(built.first().first().toBool());
        const int fork = w->positionSlider()->value();
        QVERIFY(fork > 0 && fork < w->positionSlider()->maximum());

        const struct {
            QString button;
            QString said;
        } flights[] = {{QStringLiteral("▶ Полёт"), QStringLiteral("Развилка: путь уходит в левую ветку")},
                       {QStringLiteral("◀◀ Назад"), QStringLiteral("Развилка: из левой ветки — в общий ствол")}};
        for (const auto& f : flights) {
            w->navigation()->moveToSample(fork);
            QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
            w->button(f.button)->setChecked(true);
            QTRY_VERIFY2_WITH_TIMEOUT(statusSaid(messages, f.said), qPrintable(f.said), 20000);
            QVERIFY(!left->isEnabled());
            QVERIFY(stopAtTheEnd());
        }
    }

    // On the two-level tree's left branch the path divides again and silently follows its longer
    // child: flown from the fork, the window names the fork and then, about 30 mm on where the
    // branch divides, the second division; flown back, both again, in the order met.
    void furtherDivisionsAreNamedInFlight()
    {
        Opened o;
        bool ok = false;
        QVERIFY(open(o, twoLevelAirwayVolume(), {60, 20, 92}, &ok));
        QVERIFY(ok);
        EndoscopyWindow* w = o.window;
        QVERIFY(w->hasFork());
        w->speedSlider()->setValue(7);
        QSignalSpy built(w, &EndoscopyWindow::pathBuildFinished);
        w->button(kLeft)->click();
        QVERIFY(built.wait(60000));
        QVERIFY(built.first().first().toBool());
        const int fork = w->positionSlider()->value();
        const double forkMm = w->navigation()->distanceFlownMm();

        const struct {
            QString button;
            QStringList said; // in the order the camera meets them
        } flights[] = {{QStringLiteral("▶ Полёт"),
                        {QStringLiteral("Развилка: путь уходит в левую ветку"),
                         QStringLiteral("Развилка: путь уходит в правую ветку")}},
                       {QStringLiteral("◀◀ Назад"),
                        {QStringLiteral("Развилка: из правой ветки — в общий ствол"),
                         QStringLiteral("Развилка: из левой ветки — в общий ствол")}}};
        for (const auto& f : flights) {
            const bool forward = f.button == flights[0].button;
            w->navigation()->moveToSample(forward ? fork : w->positionSlider()->maximum());
            QStringList said;
            // Where the camera was when the division was named, and where it was a step before:
            // the division lies between them (a loaded machine takes longer steps).
            double secondAtMm = -1.0, stepBeforeMm = -1.0;
            QList<double> flown{forkMm};
            const QMetaObject::Connection moved =
                connect(w->positionSlider(), &QSlider::valueChanged, w,
                        [&] { flown.append(w->navigation()->distanceFlownMm()); });
            const QMetaObject::Connection c =
                connect(w->statusBar(), &QStatusBar::messageChanged, w, [&](const QString& text) {
                    if (!text.startsWith(QStringLiteral("Развилка")))
                        return;
                    said.append(text);
                    if (forward && text == f.said.last()) {
                        secondAtMm = w->navigation()->distanceFlownMm();
                        for (double mm : std::as_const(flown))
                            if (mm < secondAtMm - 1e-6)
                                stepBeforeMm = std::max(stepBeforeMm, mm);
                    }
                });
            w->button(f.button)->setChecked(true);
            QVERIFY(stopAtTheEnd());
            disconnect(c);
            disconnect(moved);
            QCOMPARE(said, f.said);
            if (forward) {
                const QString where = QStringLiteral("named between %1 and %2 mm from the fork")
                                          .arg(stepBeforeMm - forkMm)
                                          .arg(secondAtMm - forkMm);
                QVERIFY2(secondAtMm - forkMm > 29.7 - 6.0 && stepBeforeMm - forkMm < 29.7 + 6.0, qPrintable(where));
            }
        }
    }

    // The first path fails (the seed lies in tissue): with no picture, both areas give the reason,
    // and the next build promises its path again.
    void failedPathLeavesTheReasonInThePanel()
    {
        Opened o;
        bool ok = true;
        QVERIFY(open(o, straightTubeVolume(), {40, 8, 20}, &ok));
        QVERIFY(!ok);
        EndoscopyReferencePanel* panel = o.window->referencePanel();
        QVERIFY(panel->sliceImage().isNull());
        const QString said = panel->slicePlaceholder();
        QVERIFY2(said.startsWith(QStringLiteral("Путь не построен: ")) && said.size() > 20, qPrintable(said));
        QCOMPARE(panel->overviewPlaceholder(), said);

        QSignalSpy built(o.window.data(), &EndoscopyWindow::pathBuildFinished);
        o.window->rebuildPathFromSeed({40, 20, 20}, std::nullopt);
        QCOMPARE(panel->slicePlaceholder(), QStringLiteral("Строится путь…"));
        QCOMPARE(panel->overviewPlaceholder(), QStringLiteral("Строится обзор…"));
        QVERIFY(built.wait(60000));
        QVERIFY(built.first().first().toBool());
    }
};

QW_TEST_CLASS(EndoscopyFlightTest)
#include "tst_endoscopy_flight.moc"
