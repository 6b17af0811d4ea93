// The 3D window: stored presets, the density clip, the editor's cancel, camera synchronisation,
// the page it opens on, and its volume build.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"
#include "Vrt3DTestSupport.h"

#include "mpr/MprWindow.h"
#include "render/VolumeCache.h"
#include "vrt3d/AirMaskCache.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/TransferFunctionEditorDialog.h"
#include "vrt3d/TransferFunctionEditorWidget.h"
#include "vrt3d/VolumeRenderWidget.h"
#include "vrt3d/Vrt3DLaunch.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace render;
using Stops = QList<TransferFunctionStop>;

namespace {

// A 24-voxel cube of -900 with a ball of 400 around voxel (12, 12, 12). The test is on the squared
// distance, strictly below 64: x = 19 on the centre row gives 49 and is inside, x = 20 gives 64
// and is outside. The ball therefore stays clear of the cube's faces.
MprVolume smallCt()
{
    return vrt3dtest::makeVolume(24, 24, 24, 1, 1, 1, [](int x, int y, int z) {
        const int dx = x - 12, dy = y - 12, dz = z - 12;
        return dx * dx + dy * dy + dz * dz < 64 ? 400.0f : -900.0f;
    });
}

// Opens a shown window without a parent, so nothing but cleanup() or the window itself deletes it;
// tests keep the result in a QPointer for that reason. The key decides which windows share a
// camera, and an empty one leaves the synchronisation action disabled.
Vrt3DWindow* openWindow(const QString& key, const QString& presetName = QString())
{
    auto* w = new Vrt3DWindow(smallCt(), QStringLiteral("КТ"), nullptr, 40, 400, presetName, key);
    w->show();
    return w;
}

// Sets the name and the stops and leaves the other members at their defaults.
TransferFunctionPreset named(const QString& name, const Stops& stops)
{
    TransferFunctionPreset p;
    p.name = name;
    p.stops = stops;
    return p;
}

// Separators are left out, so the size of the list counts real entries and last() is the lowest
// entry of the menu. A submenu would count as one text, since its own actions are not visited.
QStringList menuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

} // namespace

class Vrt3DWindowTest : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row, so presets stored by one test
    // do not turn up in the menus of the next.
    void init() { testsupport::clearSettings(); }
    void cleanup()
    {
        // Deleting here and not at the end of a test matters because a failing QCOMPARE or QVERIFY
        // returns from the test at once; the windows it left open are still removed before the
        // next one starts.
        for (Vrt3DWindow* w : Vrt3DWindow::openWindows())
            delete w;
    }
    void storedEntriesToPresets_data();
    void storedEntriesToPresets();
    void savedPresetReadsBackFromTheSettingsFile();
    void densityClip_data();
    void densityClip();
    void densityClipEntriesSwitchPresets();
    void cancellingTheEditorRestoresThePreset();
    void windowsOfOneStudyShareTheCamera();
    void opensOnTheCpuPageOnASoftwareRasteriser();
    void cropAndCameraOnTheCpuPageGoOverToOpenGl();
    void everyToolIsInSightAtTheDefaultSize();
    void gpuFailureClosesTheWayBack();
    void airMaskIsComputedOncePerVolumeOffTheGuiThread();
    void airMaskIsMadeAfterTheFirstPicture();
    void airMaskGoesWithItsVolume();
    void mprAndThreeDWindowsOfASeriesShareOneVolume();
    void failedBuildAndClosingDuringABuild();
};

// An entry reads "name|value,red,green,blue,opacity;...". In every row the names and stops columns
// have the same length, which the index loops in storedEntriesToPresets() rely on.
void Vrt3DWindowTest::storedEntriesToPresets_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<Stops>>("stops");
    const QColor red(255, 0, 0), grey(10, 20, 30);
    QTest::newRow("two stops in stored order") << QStringList{QStringLiteral("A|-100,255,0,0,0;300,10,20,30,0.5")}
                                              << QStringList{QStringLiteral("A")}
                                              << QList<Stops>{{{-100, red, 0}, {300, grey, 0.5}}};
    // One valid stop does not make a curve, so the whole entry goes and not just the stop.
    QTest::newRow("one stop dropped") << QStringList{QStringLiteral("B|0,1,2,3,0.1")} << QStringList{}
                                      << QList<Stops>{};
    // The first entry has no bar to end a name. The second has two good stops but nothing before
    // its bar, so it is the missing name alone that drops it.
    QTest::newRow("no bar, empty name dropped")
        << QStringList{QStringLiteral("C0,1,2,3,0"), QStringLiteral("|0,1,2,3,0;5,1,2,3,1")} << QStringList{}
        << QList<Stops>{};
    // A malformed stop costs only itself: "1,2,3,4" has no opacity field and is passed over, and
    // the two stops around it are still enough for a preset.
    QTest::newRow("four fields skipped, the rest loads")
        << QStringList{QStringLiteral("D|0,255,0,0,0;1,2,3,4;300,10,20,30,0.5")} << QStringList{QStringLiteral("D")}
        << QList<Stops>{{{0, red, 0}, {300, grey, 0.5}}};
    // For the stop at 300, red 999 becomes 255, green -5 and blue "x" become 0, and opacity 7
    // becomes 1. Opacity -2 and "zz" both end as 0. The stops at inf and nan and the empty piece
    // between two semicolons vanish, and the remaining three come out sorted as -100, 200, 300.
    QTest::newRow("garbage clamped, infinities dropped, sorted")
        << QStringList{QStringLiteral("E|300,999,-5,x,7;inf,1,1,1,1;-100,255,0,0,-2;;nan,0,0,0,0.5;200,1,2,3,zz")}
        << QStringList{QStringLiteral("E")}
        << QList<Stops>{{{-100, red, 0}, {200, QColor(1, 2, 3), 0}, {300, QColor(255, 0, 0), 1}}};
    // The name ends at the first bar, "G" is lost, and both stops after the second bar load.
    QTest::newRow("a bar in the name cuts it") << QStringList{QStringLiteral("F|G|0,1,2,3,0;5,1,2,3,1")}
                                               << QStringList{QStringLiteral("F")}
                                               << QList<Stops>{{{0, QColor(1, 2, 3), 0}, {5, QColor(1, 2, 3), 1}}};
}

void Vrt3DWindowTest::storedEntriesToPresets()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, names);
    QFETCH(QList<Stops>, stops);
    const QList<TransferFunctionPreset> presets = vrt3dpresets::decodeCustomPresets(entries);
    QStringList got;
    for (const TransferFunctionPreset& p : presets)
        got << p.name;
    // Comparing the names first also settles the number of presets, and a mismatch ends the test
    // here, before the loop below indexes the expected stops.
    QCOMPARE(got, names);
    for (int i = 0; i < presets.size(); ++i) {
        // The stored text has no field for the air mask, so a decoded preset must come back with
        // it off.
        QVERIFY(!presets[i].masksOutsideAir);
        // Must pass before the inner loop, which indexes both lists with the same k.
        QCOMPARE(presets[i].stops.size(), stops[i].size());
        for (int k = 0; k < stops[i].size(); ++k) {
            QCOMPARE(presets[i].stops[k].value, stops[i][k].value);
            QCOMPARE(presets[i].stops[k].color, stops[i][k].color);
            QCOMPARE(presets[i].stops[k].opacity, stops[i][k].opacity);
        }
    }
}

void Vrt3DWindowTest::savedPresetReadsBackFromTheSettingsFile()
{
    QPointer<Vrt3DWindow> w = openWindow(QString());
    // Taken while the settings are still empty, so it counts the menu without any stored preset.
    const int before = menuTexts(w->presetsMenu()).size();
    const TransferFunctionPreset p =
        named(QStringLiteral("Мой | пресет"), {{-1000.5, QColor(1, 2, 3), 0.125}, {2500, QColor(250, 128, 0), 1.0 / 3}});
    w->saveCustomPreset(p);
    QCOMPARE(menuTexts(w->presetsMenu()).size(), before + 1);
    // The bar separates the name from the stops in the stored text, so saving strips it from the
    // name. The blanks on both sides of it stay, which is why two of them stand in a row here.
    QCOMPARE(menuTexts(w->presetsMenu()).last(), QStringLiteral("Мой  пресет"));

    // Opens the file by its path instead of asking the window, so the key and the string list
    // layout are checked as they are stored.
    QSettings file(testsupport::settingsFilePath(), QSettings::IniFormat);
    const QStringList stored = file.value(QStringLiteral("vrt/customPresets")).toStringList();
    QCOMPARE(stored.size(), 1);
    const QList<TransferFunctionPreset> back = vrt3dpresets::decodeCustomPresets(stored);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().name, QStringLiteral("Мой  пресет"));
    QCOMPARE(back.first().stops.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(back.first().stops[i].value, p.stops[i].value);
        QCOMPARE(back.first().stops[i].color, p.stops[i].color);
        // Opacity is compared with a tolerance because it travels as decimal text: 0.125 can be
        // written exactly, 1/3 cannot.
        QVERIFY(std::abs(back.first().stops[i].opacity - p.stops[i].opacity) < 1e-5);
    }

    // The same name again replaces the entry in place and adds no menu entry.
    w->saveCustomPreset(named(QStringLiteral("Мой  пресет"), {{0, Qt::black, 0}, {1, Qt::white, 1}}));
    // The second save uses the name as it was stored, with two blanks. Matching on that name is
    // what keeps both the list and the menu from growing.
    QCOMPARE(QSettings().value(QStringLiteral("vrt/customPresets")).toStringList().size(), 1);
    QCOMPARE(menuTexts(w->presetsMenu()).size(), before + 1);

    // A window opened later lists it after the built-in presets.
    QPointer<Vrt3DWindow> second = openWindow(QString());
    // One entry per built-in preset plus the stored one. This window took no part in the saving,
    // so it can know the preset only from the settings.
    QCOMPARE(menuTexts(second->presetsMenu()).size(), vrtPresets().size() + 1);
    QCOMPARE(menuTexts(second->presetsMenu()).last(), QStringLiteral("Мой  пресет"));
}

void Vrt3DWindowTest::densityClip_data()
{
    QTest::addColumn<DensityClipRange>("clip");
    QTest::addColumn<QList<double>>("values");
    // The range is a valid one, so it is the flag alone that leaves the preset's stops untouched.
    QTest::newRow("off") << DensityClipRange{false, 100, 120} << QList<double>{-1000, 0, 3000};
    // Equal limits leave no width to show; the preset passes through as if the clip were off.
    QTest::newRow("empty range") << DensityClipRange{true, 120, 120} << QList<double>{-1000, 0, 3000};
    // The range is 20 wide, so each ramp gets half of it: 100 + 10 and 120 - 10 both land on 110.
    QTest::newRow("narrow: inner stops meet") << DensityClipRange{true, 100, 120} << QList<double>{100, 110, 110, 120};
    // Here each ramp is 20 wide, from -200 to -180 and from 480 to 500. The preset's stop at 0
    // lies between them and stays; those at -1000 and 3000 fall outside and go.
    QTest::newRow("wide: preset stops inside kept")
        << DensityClipRange{true, -200, 500} << QList<double>{-200, -180, 0, 480, 500};
}

void Vrt3DWindowTest::densityClip()
{
    QFETCH(DensityClipRange, clip);
    QFETCH(QList<double>, values);
    const TransferFunctionPreset p =
        named(QStringLiteral("P"), {{-1000, Qt::black, 0}, {0, QColor(200, 100, 0), 0.5}, {3000, Qt::white, 1}});
    const TransferFunctionPreset e = vrt3dpresets::makeEffectivePreset(p, clip);
    QCOMPARE(e.name, p.name);
    QList<double> got;
    for (const TransferFunctionStop& s : e.stops)
        got << s.value;
    QCOMPARE(got, values);
    // The same condition under which a clip takes effect; the "off" and "empty range" rows keep
    // the preset's own end opacities and must skip these checks.
    if (clip.enabled && clip.minHu < clip.maxHu) {
        QCOMPARE(e.stops.first().opacity, 0.0);
        QCOMPARE(e.stops.last().opacity, 0.0);
        // The second stop is the inner end of the lower ramp: opacity climbs from 0 at the limit
        // to what the unclipped preset has at that value, so the curve inside the range is not
        // changed.
        QCOMPARE(e.stops[1].opacity, presetOpacityAt(p, values[1]));
    }
}

void Vrt3DWindowTest::densityClipEntriesSwitchPresets()
{
    QPointer<Vrt3DWindow> w = openWindow(QString(), QStringLiteral("Кожа"));
    QCOMPARE(w->preset().name, QStringLiteral("Кожа"));
    // The entry carries a preset along with its range: picking it replaces the skin preset the
    // window was opened with.
    w->applyDensityClipEntry(2);
    QCOMPARE(w->preset().name, QStringLiteral("Кости"));
    QVERIFY(w->densityClip().enabled);
    QCOMPARE(w->densityClip().minHu, 200.0);
    QCOMPARE(w->densityClip().maxHu, 3071.0);
    // The view is given the clipped stops, hence a first stop at the lower limit of 200, while
    // preset() goes on returning the unclipped preset.
    QCOMPARE(w->cpuView()->renderParams().preset.stops.first().value, 200.0);
    w->applyDensityClipEntry(0);
    QVERIFY(!w->densityClip().enabled);
    // Entry 0 lifts the clip and nothing else. The preset that entry 2 brought in stays, and the
    // view is back to as many stops as that preset has.
    QCOMPARE(w->preset().name, QStringLiteral("Кости"));
    QCOMPARE(w->cpuView()->renderParams().preset.stops.size(), w->preset().stops.size());
}

void Vrt3DWindowTest::cancellingTheEditorRestoresThePreset()
{
    QPointer<Vrt3DWindow> w = openWindow(QString(), QStringLiteral("Мышцы"));
    // A copy, so later changes to the window's preset cannot alter what the end of the test
    // compares with.
    const TransferFunctionPreset before = w->preset();
    auto* dialog = qobject_cast<TransferFunctionEditorDialog*>(w->openTransferFunctionEditor());
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // A final change from the editor becomes the window's preset (its name is empty) ...
    const QRectF plot = dialog->editor()->plotRect();
    dialog->editor()->addPointAt(plot.center() + QPointF(plot.width() * 0.01, 0));
    // Polls because the edit may need the event loop to reach the window. The empty name is the
    // sign of an edited curve, since the preset opened with had one.
    QTRY_VERIFY(w->preset().name.isEmpty());
    // ... and cancelling brings back the one the editor opened with.
    dialog->reject();
    // The name and the stop count show that the window has its preset back; the check on the CPU
    // view shows that the picture is drawn with it too.
    QCOMPARE(w->preset().name, before.name);
    QCOMPARE(w->preset().stops.size(), before.stops.size());
    QCOMPARE(w->cpuView()->renderParams().preset.name, before.name);
}

void Vrt3DWindowTest::windowsOfOneStudyShareTheCamera()
{
    QPointer<Vrt3DWindow> a = openWindow(QStringLiteral("1.2.3"));
    QPointer<Vrt3DWindow> b = openWindow(QStringLiteral("1.2.3"));
    QPointer<Vrt3DWindow> other = openWindow(QStringLiteral("9.9"));
    QPointer<Vrt3DWindow> none = openWindow(QString());
    // With an empty key there is no study to share a camera with, so the action cannot be switched
    // on, and this window is missing from the loop below.
    QVERIFY(!none->syncAction()->isEnabled());
    // The window of the other study gets its action switched on as well, so that only its
    // different key can keep it from following.
    for (Vrt3DWindow* w : {a.data(), b.data(), other.data()})
        w->syncAction()->setChecked(true);
    // Drags the CPU view 40 pixels right and 20 down with the left button. Synchronisation is thus
    // started by input on the view and not by setting a camera directly.
    const auto turn = [](Vrt3DWindow* w) {
        VolumeRenderWidget* v = w->cpuView();
        QTest::mousePress(v, Qt::LeftButton, {}, {100, 100});
        QTest::mouseMove(v, {140, 120});
        QTest::mouseRelease(v, Qt::LeftButton, {}, {140, 120});
    };
    // Rotation is compared with tolerance, while zoom and pan have to match exactly.
    const auto same = [](const VolumeCameraState& x, const VolumeCameraState& y) {
        return qFuzzyCompare(x.rotation, y.rotation) && x.zoom == y.zoom && x.panX == y.panX && x.panY == y.panY;
    };
    // Taken from one window but also used for the others below. That works because all four show
    // the same volume and open with the same camera.
    const VolumeCameraState start = b->cpuView()->cameraState();
    turn(a);
    QVERIFY(!same(a->cpuView()->cameraState(), start));
    QVERIFY(same(b->cpuView()->cameraState(), a->cpuView()->cameraState()));
    // Both views of the receiving window follow, so switching its page later does not bring back
    // an old direction.
    QVERIFY(qFuzzyCompare(b->gpuView()->cameraState().rotation, a->cpuView()->cameraState().rotation));
    QVERIFY(same(other->cpuView()->cameraState(), start));
    QVERIFY(same(none->cpuView()->cameraState(), start));

    // With the action off on either side, nothing travels.
    b->syncAction()->setChecked(false);
    const VolumeCameraState held = b->cpuView()->cameraState();
    turn(a);
    QVERIFY(same(b->cpuView()->cameraState(), held));
    b->syncAction()->setChecked(true);
    a->syncAction()->setChecked(false);
    turn(a);
    // Covers two things. The first window, with its action off, sends nothing; and the second did
    // not jump when its action came back on, although the first had been turned in between and was
    // still synchronising at that moment.
    QVERIFY(same(b->cpuView()->cameraState(), held));
}

void Vrt3DWindowTest::opensOnTheCpuPageOnASoftwareRasteriser()
{
    const QString software = GlVolumeRenderWidget::softwareRendererName();
    // A precondition of the test: on a real graphics driver the name would be empty and the window
    // would have no reason to open on the CPU page.
    QVERIFY2(!software.isEmpty(), "the tests run on Mesa's software rasteriser");
    QPointer<Vrt3DWindow> w = openWindow(QString());
    QCOMPARE(w->stack()->currentWidget(), static_cast<QWidget*>(w->cpuView()));
    QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("OpenGL 3.3 недоступен: %1").arg(software));
    QVERIFY(w->cpuModeAction()->isChecked());
    // A software rasteriser decides just the opening page. The action stays usable, unlike after a
    // failed initialisation, see gpuFailureClosesTheWayBack().
    QVERIFY(w->cpuModeAction()->isEnabled());
    QVERIFY(w->cropDrawAction()->isEnabled());
    // One uncheck away: the OpenGL page.
    w->cpuModeAction()->setChecked(false);
    QCOMPARE(w->stack()->currentWidget(), static_cast<QWidget*>(w->gpuView()));
    QVERIFY(w->cropDrawAction()->isEnabled());
    // The device is set up some time after the page is shown, so the test waits for it before
    // grabbing a frame.
    QTRY_VERIFY(w->gpuView()->isDeviceReady());
    QVERIFY(!w->gpuView()->grabFrame().isNull());
}

void Vrt3DWindowTest::cropAndCameraOnTheCpuPageGoOverToOpenGl()
{
    QPointer<Vrt3DWindow> w = openWindow(QString());
    VolumeRenderWidget* cpu = w->cpuView();
    QCOMPARE(w->stack()->currentWidget(), static_cast<QWidget*>(cpu));
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY_WITH_TIMEOUT(!cpu->isRendering(), 30000); // a software picture on a loaded machine
    // The user turns the volume with the left button and lets go.
    const QPoint c(cpu->width() / 2, cpu->height() / 2);
    QTest::mousePress(cpu, Qt::LeftButton, {}, c);
    // Six steps of (15, 6) end at (90, 36), the point where the button is released. Each event
    // names no changed button but the left one as held, which is how Qt describes a drag.
    for (int i = 1; i <= 6; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(15 * i, 6 * i)), cpu->mapToGlobal(QPointF(c + QPoint(15 * i, 6 * i))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cpu, &move);
    }
    QTest::mouseRelease(cpu, Qt::LeftButton, {}, c + QPoint(90, 36));
    QTRY_VERIFY(!cpu->isRendering());
    const VolumeCameraState turned = cpu->cameraState();
    // Without this a drag that did nothing would go unnoticed, and the later camera comparisons
    // would hold for an unturned volume.
    QVERIFY(!qFuzzyCompare(turned.rotation, volumecamera::orientationFromAngles(0, 89)));
    // Taken once rendering has ended, with the camera at rest, so that a later difference comes
    // from the crop.
    const QImage before = cpu->currentImage();

    // A crop traced on the CPU page around the middle of the picture changes it.
    w->cropDrawAction()->trigger();
    QVERIFY(w->cropDrawAction()->isChecked());
    // A third of the shorter side to each direction gives a square that fits into the view
    // whatever its shape.
    const int s = std::min(cpu->width(), cpu->height()) / 3;
    const QPoint outline[] = {c + QPoint(-s, -s), c + QPoint(s, -s), c + QPoint(s, s), c + QPoint(-s, s)};
    QTest::mousePress(cpu, Qt::LeftButton, {}, outline[0]);
    for (const QPoint& p : outline) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), cpu->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(cpu, &move);
    }
    QTest::mouseRelease(cpu, Qt::LeftButton, {}, outline[3]);
    // The release finishes the crop without a move back to the first corner, and it is entered in
    // both views at once, though it was traced on one.
    QCOMPARE(cpu->cropCount(), 1);
    QCOMPARE(w->gpuView()->cropCount(), 1);
    QTRY_VERIFY(!cpu->isRendering());
    QCOMPARE(cpu->cameraState().rotation, turned.rotation); // drawing is no turning
    const QImage cut = cpu->currentImage();
    // The loops below read both pictures at the same coordinates, which needs equal sizes.
    QCOMPARE(cut.size(), before.size());
    // Counts pixels that became darker by more than 8 grey levels: 100 to 91 counts, 100 to 92
    // does not. More than a fiftieth of the picture must change, for 600 by 400 pixels over 4800,
    // so a little noise cannot pass for a crop.
    int changed = 0;
    for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x)
            changed += qGray(cut.pixel(x, y)) + 8 < qGray(before.pixel(x, y)) ? 1 : 0;
    QVERIFY2(changed > cut.width() * cut.height() / 50, qPrintable(QString::number(changed)));

    // The OpenGL page takes over the camera and the crop.
    w->cpuModeAction()->setChecked(false);
    QCOMPARE(w->stack()->currentWidget(), static_cast<QWidget*>(w->gpuView()));
    const VolumeCameraState gl = w->gpuView()->cameraState();
    QVERIFY(qFuzzyCompare(gl.rotation, turned.rotation));
    QVERIFY(std::abs(gl.zoom - turned.zoom) < 1e-6);
    // Undo acts on both pages.
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Отменить шаг"))
            a->trigger();
    // The action was found by its text and triggered once; that single step has to empty both
    // lists.
    QCOMPARE(cpu->cropCount(), 0);
    QCOMPARE(w->gpuView()->cropCount(), 0);
}

void Vrt3DWindowTest::everyToolIsInSightAtTheDefaultSize()
{
    QPointer<Vrt3DWindow> w = openWindow(QStringLiteral("study"));
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The point of the test is the width a user gets on opening. A wider default would make room
    // for the buttons and prove less.
    QCOMPARE(w->width(), 900);
    QStringList shown;
    for (QToolBar* bar : w->findChildren<QToolBar*>()) {
        QVERIFY(bar->isVisible());
        for (QToolButton* b : bar->findChildren<QToolButton*>()) {
            // Qt gives this name to the arrow it adds to a toolbar that is too short. If it shows,
            // some tools have been moved behind it.
            if (b->objectName() == QStringLiteral("qt_toolbar_ext_button")) {
                QVERIFY2(!b->isVisible(), "nothing sits behind the overflow arrow");
                continue;
            }
            // A hidden button is no failure here; if it is one of the expected tools, its text
            // will be missing from the list checked at the end.
            if (!b->isVisible())
                continue;
            // A button's own coordinates start at its toolbar's layout, so they are mapped to the
            // window before asking whether the whole button lies inside.
            const QRect r(b->mapTo(w, QPoint(0, 0)), b->size());
            QVERIFY2(w->rect().contains(r), qPrintable(b->text()));
            shown << b->text();
        }
    }
    for (const char* text : {"Пресеты VRT", "Редактор кривой…", "Вырез по плотности", "Свободный поворот",
                             "Поворот в плоскости", "Сбросить вид", "Ориентация", "Обрезка (рисование)", "Отменить шаг",
                             "Убрать обрезку", "Режим CPU (запасной)", "Синхронизировать окна"})
        QVERIFY2(shown.contains(QString::fromUtf8(text)), text);
}

void Vrt3DWindowTest::gpuFailureClosesTheWayBack()
{
    QPointer<Vrt3DWindow> w = openWindow(QString());
    // Leaves the CPU page first, otherwise the fallback to it could not be seen.
    w->cpuModeAction()->setChecked(false);
    w->cropDrawAction()->setChecked(true);
    // Signals are public in Qt, so the test can report a failure in the view's name without
    // needing a broken driver.
    emit w->gpuView()->initializationFailed(QStringLiteral("нет устройства"));
    QCOMPARE(w->stack()->currentWidget(), static_cast<QWidget*>(w->cpuView()));
    QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("OpenGL 3.3 недоступен: нет устройства"));
    QVERIFY2(w->cropDrawAction()->isEnabled(), "crops are traced on the CPU page too");
    QVERIFY(w->cpuModeAction()->isChecked());
    // Checked and disabled together mean that the user cannot uncheck it and land on a page that
    // has nothing to draw with.
    QVERIFY2(!w->cpuModeAction()->isEnabled(), "the empty OpenGL page stays out of reach");
}

void Vrt3DWindowTest::airMaskIsComputedOncePerVolumeOffTheGuiThread()
{
    QPointer<Vrt3DWindow> w = openWindow(QString());
    // The cache is shared by the whole process and its counter runs on across tests, so only the
    // difference to this value says anything.
    const int before = AirMaskCache::instance()->computationsStarted();
    // Picks the first built-in preset that masks the air. If there were none, the default one
    // returned instead would fail the check that follows.
    const auto air = [] {
        for (const TransferFunctionPreset& p : vrtPresets())
            if (p.masksOutsideAir)
                return p;
        return TransferFunctionPreset();
    }();
    QVERIFY(air.masksOutsideAir);
    w->applyPreset(air);
    // Not ready yet: the views draw without it and the GUI thread goes on.
    QVERIFY(!w->cpuView()->renderParams().outsideMask);
    QTRY_VERIFY(w->cpuView()->renderParams().outsideMask);
    QTRY_VERIFY(!w->cpuView()->isRendering());
    // The mask has one element per voxel, here 24 * 24 * 24 = 13824.
    QCOMPARE(w->cpuView()->renderParams().outsideMask->size(), w->volume()->voxels.size());
    // Another preset and back, and the OpenGL page: the same mask, no second computation.
    w->applyPreset(vrtPresets().first());
    w->applyPreset(air);
    w->cpuModeAction()->setChecked(false);
    QTRY_VERIFY(w->gpuView()->isDeviceReady());
    QVERIFY(w->cpuView()->renderParams().outsideMask);
    // One computation covers two picks of the preset and both pages.
    QCOMPARE(AirMaskCache::instance()->computationsStarted(), before + 1);
}

void Vrt3DWindowTest::airMaskIsMadeAfterTheFirstPicture()
{
    const int before = AirMaskCache::instance()->computationsStarted();
    QPointer<Vrt3DWindow> w = openWindow(QString());
    // Nothing asks for it before the first picture: the opening does not share the cores with it.
    QCOMPARE(AirMaskCache::instance()->computationsStarted(), before);
    // Made in the background: a machine busy with other work can take several seconds.
    QTRY_VERIFY_WITH_TIMEOUT(AirMaskCache::instance()->ready(w->volume().get()), 30000);
    QCOMPARE(AirMaskCache::instance()->computationsStarted(), before + 1);
    // Applies every built-in preset that masks the air, one after another; the last one stays and
    // is what the check below sees.
    for (const TransferFunctionPreset& p : vrtPresets())
        if (p.masksOutsideAir)
            w->applyPreset(p);
    // Picked later, the air preset finds it at once and draws nothing unmasked.
    QVERIFY(w->cpuView()->renderParams().outsideMask);
    QTRY_VERIFY(!w->cpuView()->isRendering());
    QCOMPARE(AirMaskCache::instance()->computationsStarted(), before + 1);
}

void Vrt3DWindowTest::airMaskGoesWithItsVolume()
{
    // A thin-slice CT's mask is 65 MB, and one per volume opened since would add up.
    auto volume = std::make_shared<const MprVolume>(smallCt());
    // The first request just starts the work, so there is no mask to return yet.
    QVERIFY(!AirMaskCache::instance()->request(volume));
    QTRY_VERIFY(AirMaskCache::instance()->ready(volume.get()));
    // Held weakly on purpose: a shared pointer in the test would itself keep the mask alive, and
    // it could not expire.
    const std::weak_ptr<const render::VoxelMask> mask = AirMaskCache::instance()->ready(volume.get());
    volume.reset();
    QTRY_VERIFY(mask.expired());
}

void Vrt3DWindowTest::mprAndThreeDWindowsOfASeriesShareOneVolume()
{
    // An axial series with a coronal localiser among its files, as scanners leave them.
    QTemporaryDir dir;
    fixtures::SeriesPlan plan;
    plan.rows = 40;
    plan.columns = 48;
    plan.slices = 30;
    plan.seriesUid = fixtures::newUid();
    plan.studyUid = fixtures::newUid();
    plan.frameOfReferenceUid = fixtures::newUid();
    plan.pixel = [](int x, int y, int s) { return (x * 3 + y + s) % 300; };
    QStringList files = fixtures::writeSeries(dir.path(), plan).files;
    // Copied from the plan, so the localiser has the same series, study and frame of reference as
    // the slices and cannot be told apart by its identifiers.
    fixtures::SeriesPlan localiser = plan;
    localiser.slices = 1;
    localiser.firstInstanceNumber = 100;
    // Columns now run along the patient axis, which turns the single image upright against the
    // axial stack.
    localiser.colDir = {0.0, 0.0, -1.0};
    files << fixtures::writeSingle(dir.filePath(QStringLiteral("LOC.dcm")), localiser);
    const QList<db::InstanceRow> rows = testsupport::archiveRows(files);
    QCOMPARE(rows.size(), 31);
    // Volumes left by earlier tests would spoil the entry count below.
    VolumeCache::clearForTesting();

    auto* mpr = new MprWindow(rows, QStringLiteral("Аксиальная"), nullptr, 40, 400);
    mpr->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<MprWindow> mprAlive(mpr);
    mpr->show();
    QTRY_VERIFY_WITH_TIMEOUT(mpr->volume(), 20000);
    launch::Factories factories;
    // The window is made through the factory because it has to build its volume from the rows;
    // openWindow() hands over a finished one.
    vrt3d::registerFactories(factories);
    QPointer<Vrt3DWindow> w =
        qobject_cast<Vrt3DWindow*>(factories.vrt3d(rows, QStringLiteral("Аксиальная"), nullptr, 40, 400, QString()));
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(w->volume(), 20000);
    // One build, one volume in memory, stacked along the patient axis without the localiser.
    QCOMPARE(w->volume().get(), mpr->volume());
    QCOMPARE(VolumeCache::entryCountForTesting(), 1);
    // 31 files went in and the depth is 30, so the localiser was left out of the stack.
    QCOMPARE(w->volume()->depth, 30);
    QVERIFY(w->volume()->hasPatientGeometry);
    // cleanup() deletes 3D windows only, so the MPR window has to go here; the attribute set above
    // makes closing delete it.
    mpr->close();
    QTRY_VERIFY(mprAlive.isNull());
}

void Vrt3DWindowTest::failedBuildAndClosingDuringABuild()
{
    // No volume: the warning, the status, the placeholder page.
    QPointer<Vrt3DWindow> empty = new Vrt3DWindow(MprVolume(), QStringLiteral("x"), nullptr, 0, 0, QString(), QString());
    empty->show();
    QCOMPARE(empty->statusBar()->currentMessage(), QStringLiteral("Реконструкция не удалась"));
    QCOMPARE(empty->stack()->currentWidget(), empty->placeholderPage());

    // A series build that the user closes before it ends: the thread finishes on its own and
    // the result goes nowhere.
    QTemporaryDir dir;
    fixtures::SeriesPlan plan;
    plan.rows = plan.columns = 96;
    plan.slices = 40;
    plan.pixel = [](int x, int y, int s) { return (x + y + s) % 200; };
    const QList<db::InstanceRow> rows = testsupport::archiveRows(fixtures::writeSeries(dir.path(), plan).files);
    QCOMPARE(rows.size(), 40);
    VolumeCache::clearForTesting();
    launch::Factories factories;
    vrt3d::registerFactories(factories);
    QPointer<QWidget> closing = factories.vrt3d(rows, QStringLiteral("Аксиальная"), nullptr, 40, 400, QStringLiteral("1"));
    closing->show();
    // A window stays disabled while its volume is being built, which also shows that the build has
    // not ended before the close below.
    QVERIFY(!closing->isEnabled());
    closing->close();
    QTRY_VERIFY(closing.isNull());
    // The volume reaches the cache although the window that asked for it is gone: closing does not
    // abort the build.
    QTRY_VERIFY_WITH_TIMEOUT(VolumeCache::entryCountForTesting() == 1, 20000);
    // Runs the event loop a little longer, so that a late delivery to the deleted window would
    // happen inside this test.
    QTest::qWait(50);

    // The same series in an open window arrives and is shown.
    QPointer<Vrt3DWindow> built =
        qobject_cast<Vrt3DWindow*>(factories.vrt3d(rows, QStringLiteral("Аксиальная"), nullptr, 40, 400, QString()));
    built->show();
    // The volume is already in the cache from the closed window's build, so the default wait is
    // enough.
    QTRY_VERIFY(built->isEnabled());
    QVERIFY(built->volume() && built->volume()->width == 96);
    // Compares the first eight characters only, as the rest of the message depends on the
    // machine's renderer.
    QCOMPARE(built->statusBar()->currentMessage().left(8), QStringLiteral("OpenGL 3"));
    QCOMPARE(built->windowTitle(), QStringLiteral("3D VRT — Аксиальная"));
}

QW_TEST_CLASS(Vrt3DWindowTest)
#include "tst_vrt3d_window.moc"
