// The two 3D views against each other and against VTK: orientation, crops, the perspective
// camera's picks and measurements, and bad volumes.
#include "support/TestMain.h"
#include "Vrt3DTestSupport.h"
#include "support/VtkReference.h"

#include "render/VolumeCameraState.h"
#include "mpr/OrientationCubeWidget.h"
#include "render/VolumeRenderer.h"
#include "render/render.h"
#include "services/jobs.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/VolumeRenderWidget.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace render;
using vrt3dtest::brightCentre;
using vrt3dtest::makeVolume;

namespace {

// A host window holding one view at a fixed size.
template <typename View>
struct Hosted {
    QWidget host;
    View* view;
    explicit Hosted(int side = 300)
    {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new View(&host);
        layout->addWidget(view);
        host.resize(side, side);
    }
};

// Background air with a bright block at the patient's left (+x), anterior (-y), superior (+z)
// corner; unequal sides and spacings so that a swapped axis shows.
MprVolume cornerBlockVolume()
{
    return makeVolume(48, 56, 40, 1.0, 0.9, 1.25, [](int x, int y, int z) {
        return (x >= 34 && x < 44 && y >= 6 && y < 16 && z >= 28 && z < 36) ? 1000.0f : -1000.0f;
    });
}

// A uniform block in the middle third of every axis.
MprVolume uniformBlockVolume()
{
    return makeVolume(60, 60, 60, 1.0, 1.0, 1.0, [](int x, int y, int z) {
        const auto in = [](int v) { return v >= 12 && v < 48; };
        return in(x) && in(y) && in(z) ? 1000.0f : -1000.0f;
    });
}

bool waitForDevice(GlVolumeRenderWidget* view, QWidget* host)
{
    host->show();
    return QTest::qWaitForWindowExposed(host) && QTest::qWaitFor([view] { return view->initAttempted(); }, 5000)
           && view->isDeviceReady();
}

// In in-plane mode, a drag from the right of the centre to `deg` degrees below it rolls by deg.
void rollBy(QWidget* view, double deg)
{
    const QPoint c(view->width() / 2, view->height() / 2);
    const int r = std::min(view->width(), view->height()) / 3;
    const QPoint to(c.x() + int(std::lround(r * std::cos(qDegreesToRadians(deg)))),
                    c.y() + int(std::lround(r * std::sin(qDegreesToRadians(deg)))));
    QTest::mousePress(view, Qt::LeftButton, {}, c + QPoint(r, 0));
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

} // namespace

class Vrt3DViewsTest : public QObject
{
    Q_OBJECT
private slots:
    void blockCornerAgreesWithVtkForEveryOrientation_data();
    void blockCornerAgreesWithVtkForEveryOrientation();
    void cropsCutThroughTheWholeDepthAndStayWithTheVolume();
    void slowFullFramesArriveInBandsAndFinish();
    void aDragEndsOnTheFullPictureOfTheLastCamera();
    void aMovingFrameIsTheFullPictureSmaller();
    void capturesArriveLaterWithTheFullPicture();
    void changesDuringAFrameReachTheScreen_data();
    void changesDuringAFrameReachTheScreen();
    void oversizeVolumeReportsTheUploadFailure();
    void perspectivePicksClicksAndMeasurements();
    void badVolumesGiveABlankPictureNotACrash();
    void backgroundWorkRunsOnTheJobContext();
    void aSharedVolumeIsDrawnOnThePoolAlone();
};

void Vrt3DViewsTest::blockCornerAgreesWithVtkForEveryOrientation_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<double>("roll");
    for (int i = 0; i < 6; ++i)
        QTest::addRow("preset %d", i) << i << 0.0;
    QTest::addRow("front rolled 30") << 0 << 30.0;
}

void Vrt3DViewsTest::blockCornerAgreesWithVtkForEveryOrientation()
{
    QFETCH(int, preset);
    QFETCH(double, roll);
    QString why;
    if (!vtkref::available(&why))
        QFAIL(qPrintable(why));
    const MprVolume volume = cornerBlockVolume();

    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setViewPreset(VolumeViewPreset(preset));
    Hosted<VolumeRenderWidget> cpu;
    cpu.view->setVolume(&volume, 0.0, 2000.0);
    cpu.view->setViewPreset(VolumeViewPreset(preset));
    cpu.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cpu.host));
    if (roll != 0.0) {
        gpu.view->setRotationMode(InPlaneRotation);
        cpu.view->setRotationMode(InPlaneRotation);
        rollBy(gpu.view, roll);
        rollBy(cpu.view, roll);
        QVERIFY(std::abs(gpu.view->rollDeg() - roll) < 0.5);
        QCOMPARE(cpu.view->rollDeg(), gpu.view->rollDeg());
        roll = gpu.view->rollDeg();
    }

    int n = 0;
    const QPointF g = brightCentre(gpu.view->grabFrame(), 200, &n);
    QVERIFY2(n > 20, "the GPU picture shows the block");
    // The CPU view turns its finished picture in 2D for a roll: the widget's own drawing is what
    // the user sees.
    QImage cpuPicture = cpu.view->currentImage();
    if (roll != 0.0) {
        cpuPicture = cpu.view->grab().toImage();
        QPainter blank(&cpuPicture); // the cube's white letters are not the block
        blank.fillRect(cpu.view->orientationCube()->geometry(), Qt::black);
    }
    const QPointF c = brightCentre(cpuPicture, 200, &n);
    QVERIFY2(n > 20, "the CPU picture shows the block");

    const VolumeCameraState cam = gpu.view->cameraState();
    const VolumeCameraBasis basis = volumecamera::basis(cam.rotation, roll);
    vtkref::Request request;
    request.forward = basis.forward;
    request.up = basis.up;
    request.halfSideMm = volumecamera::volumeRadiusMm(48, 56, 40, 1.0, 0.9, 1.25) * cam.zoom;
    request.size = 200;
    request.windowCenter = 0.0;
    request.windowWidth = 2000.0;
    const vtkref::Result vtkResult = vtkref::render(volume, request);
    QVERIFY2(vtkResult.error.isEmpty(), qPrintable(vtkResult.error));
    const QPointF v = brightCentre(vtkResult.image, 200, &n);
    QVERIFY2(n > 10, "VTK's picture shows the block");

    const auto near = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) <= 0.02 && std::abs(a.y() - b.y()) <= 0.02; };
    const QString where = QStringLiteral("gpu (%1, %2) cpu (%3, %4) vtk (%5, %6)")
                              .arg(g.x()).arg(g.y()).arg(c.x()).arg(c.y()).arg(v.x()).arg(v.y());
    QVERIFY2(near(g, v), qPrintable(where));
    QVERIFY2(near(c, v), qPrintable(where));
}

void Vrt3DViewsTest::cropsCutThroughTheWholeDepthAndStayWithTheVolume()
{
    const MprVolume volume = uniformBlockVolume();
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setViewPreset(ViewFront);
    const int s = 300;
    const auto grey = [&](const QImage& im, double fx, double fy) {
        return qGray(im.pixel(int(fx * im.width()), int(fy * im.height())));
    };
    QImage before = gpu.view->grabFrame();
    QVERIFY(grey(before, 0.5, 0.5) > 200);

    // A square outline around the centre: a square hole, black through the whole depth.
    gpu.view->setCropDrawingActive(true);
    const QList<QPoint> square{{120, 120}, {180, 120}, {180, 180}, {120, 180}, {120, 121}};
    QTest::mousePress(gpu.view, Qt::LeftButton, {}, square.first());
    for (const QPoint& p : square)
        QTest::mouseMove(gpu.view, p);
    QTest::mouseRelease(gpu.view, Qt::LeftButton, {}, square.last());
    QCOMPARE(gpu.view->cropCount(), 1);
    QImage cut = gpu.view->grabFrame();
    QVERIFY2(grey(cut, 0.5, 0.5) < 30, "inside the outline nothing is left");
    QVERIFY2(grey(cut, 0.36, 0.5) > 200, "beside it the block stays");

    // A band across the whole picture, seen from the side after a quarter turn about the up
    // axis: the band is empty from the front of the block to its back.
    gpu.view->clearCrop();
    const QList<QPoint> band{{0, 140}, {s - 1, 140}, {s - 1, 160}, {0, 160}, {0, 141}};
    QTest::mousePress(gpu.view, Qt::LeftButton, {}, band.first());
    for (const QPoint& p : band)
        QTest::mouseMove(gpu.view, p);
    QTest::mouseRelease(gpu.view, Qt::LeftButton, {}, band.last());
    QCOMPARE(gpu.view->cropCount(), 1);
    gpu.view->setViewPreset(ViewRight);
    const QImage side = gpu.view->grabFrame();
    for (double fx : {0.38, 0.5, 0.62})
        QVERIFY2(grey(side, fx, 0.5) < 30, qPrintable(QStringLiteral("band open at x %1").arg(fx)));
    QVERIFY(grey(side, 0.5, 0.4) > 200);

    // Six crops at most; the seventh outline is refused with the status text.
    QSignalSpy status(gpu.view, &GlVolumeRenderWidget::statusMessage);
    for (int i = 0; i < 6; ++i) {
        QTest::mousePress(gpu.view, Qt::LeftButton, {}, {10, 10});
        QTest::mouseMove(gpu.view, {40, 10});
        QTest::mouseMove(gpu.view, {40, 40});
        QTest::mouseRelease(gpu.view, Qt::LeftButton, {}, {10, 40});
    }
    QCOMPARE(gpu.view->cropCount(), 6);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().first().toString(),
             QStringLiteral("Достигнут предел одновременных обрезок (6) — сначала уберите одну кнопкой «Убрать обрезку»."));
    gpu.view->undoLastCrop();
    QCOMPARE(gpu.view->cropCount(), 5);
}

void Vrt3DViewsTest::slowFullFramesArriveInBandsAndFinish()
{
    // On the software rasteriser full frames are drawn a band per turn of the event loop: a
    // change in the middle of one restarts it, and the frame still reaches the screen.
    const MprVolume volume = uniformBlockVolume();
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setVrtPreset(vrtPresets().first());
    const int before = gpu.view->framesPresented();
    gpu.view->setViewPreset(ViewLeft);
    QCoreApplication::processEvents();
    gpu.view->setViewPreset(ViewRight);
    QTRY_VERIFY_WITH_TIMEOUT(gpu.view->framesPresented() > before + 1, 30000);
    // A capture is drawn at once, whatever is on its way.
    QVERIFY(!gpu.view->grabFrame().isNull());
}

void Vrt3DViewsTest::aDragEndsOnTheFullPictureOfTheLastCamera()
{
    // Moving frames are shown when the rasteriser has drawn them, and moves meanwhile fold into
    // a later frame: once things are quiet, the screen must show the full picture of the last
    // camera, not a stretched moving frame or an older camera.
    const MprVolume volume = cornerBlockVolume();
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    QWidget* view = gpu.view;
    const QPoint c(view->width() / 2, view->height() / 2);
    const int before = gpu.view->framesPresented();
    QTest::mousePress(view, Qt::LeftButton, {}, c);
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(view, c + QPoint(9 * i, 4 * i));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(gpu.view->framesPresented() > before, 30000); // moving frames arrive
    QTest::mouseMove(view, c + QPoint(120, 60));
    QTest::mouseRelease(view, Qt::LeftButton, {}, c + QPoint(120, 60));
    QTRY_VERIFY_WITH_TIMEOUT(!gpu.view->isDrawing(), 60000);
    QImage screen = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QImage full = gpu.view->grabFrame(); // draws the current camera at full size
    QCOMPARE(screen.size(), full.size());
    // The orientation cube is a window of its own above the picture.
    for (QImage* image : {&screen, &full}) {
        QPainter p(image);
        p.fillRect(gpu.view->orientationCube()->geometry(), Qt::black);
    }
    int onScreen = 0, inFull = 0;
    const QPointF a = brightCentre(screen, 128, &onScreen), b = brightCentre(full, 128, &inFull);
    QVERIFY(inFull > 20);
    QVERIFY2(std::abs(a.x() - b.x()) < 0.02 && std::abs(a.y() - b.y()) < 0.02,
             qPrintable(QStringLiteral("screen (%1, %2), full frame (%3, %4)").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y())));
    // A stretched small frame blurs every edge of the block.
    int differing = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            differing += std::abs(qGray(screen.pixel(x, y)) - qGray(full.pixel(x, y))) > 40;
    QVERIFY2(differing <= inFull / 20, qPrintable(QString::number(differing)));
}

void Vrt3DViewsTest::aMovingFrameIsTheFullPictureSmaller()
{
    // A moving frame is drawn as strips of a smaller square and each strip stretched to its
    // place: a strip out of order, shifted or missing shows against the full picture of the same
    // camera. Bars of unequal heights and gaps leave no shift that would look alike.
    const MprVolume volume = makeVolume(48, 48, 48, 1.0, 1.0, 1.0, [](int x, int y, int z) {
        const bool bar = (z >= 3 && z < 6) || (z >= 12 && z < 20) || (z >= 27 && z < 29) || (z >= 36 && z < 44);
        return bar && x >= 8 && x < 40 - z / 3 && y >= 8 && y < 40 ? 1000.0f : -1000.0f;
    });
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setVrtPreset(vrtPresets().first());
    gpu.view->setViewPreset(ViewFront);
    const QPoint c(gpu.view->width() / 2, gpu.view->height() / 2);
    QTest::mousePress(gpu.view, Qt::LeftButton, {}, c); // moving from here on, the camera unchanged
    const QImage moving = gpu.view->grabFrame();
    QTest::mouseRelease(gpu.view, Qt::LeftButton, {}, c);
    const QImage full = gpu.view->grabFrame();
    QVERIFY(!moving.isNull() && moving.size() == full.size());
    QVERIFY(moving != full); // it was drawn smaller
    // Compared at the moving frame's own scale, 32 cells a side.
    const QImage a = moving.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b = full.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    int bright = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
            bright += qGray(b.pixel(x, y)) > 60;
        }
    QVERIFY(bright > 100);
    QVERIFY2(sum / (32 * 32) < 6.0, qPrintable(QString::number(sum / (32 * 32))));
}

void Vrt3DViewsTest::capturesArriveLaterWithTheFullPicture()
{
    // A capture that does not wait for the rasteriser hands over the same picture as one that
    // does, also when a waiting capture overtakes it (a video must never wait for a lost frame).
    const MprVolume volume = cornerBlockVolume();
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(&volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setVrtPreset(vrtPresets().first());
    const QImage full = gpu.view->grabFrame();
    QVERIFY(!full.isNull());
    for (const bool overtaken : {false, true}) {
        QImage later;
        int calls = 0;
        gpu.view->captureFrame([&](const QImage& picture) {
            later = picture;
            ++calls;
        });
        if (overtaken)
            QCOMPARE(gpu.view->grabFrame(), full);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QCOMPARE(later, full);
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }
}

void Vrt3DViewsTest::changesDuringAFrameReachTheScreen_data()
{
    QTest::addColumn<bool>("newVolume");
    QTest::newRow("preset") << false;
    QTest::newRow("volume of the same grid") << true;
}

void Vrt3DViewsTest::changesDuringAFrameReachTheScreen()
{
    // Textures a frame in flight still reads are written after it: the change must still reach
    // the screen once things are quiet, as the picture a capture draws.
    QFETCH(bool, newVolume);
    auto volume = std::make_shared<const MprVolume>(cornerBlockVolume());
    auto moved = std::make_shared<const MprVolume>(makeVolume(48, 56, 40, 1.0, 0.9, 1.25, [](int x, int y, int z) {
        return (x >= 4 && x < 14 && y >= 30 && y < 50 && z >= 4 && z < 12) ? 1000.0f : -1000.0f;
    }));
    Hosted<GlVolumeRenderWidget> gpu;
    gpu.view->setVolume(volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(gpu.view, &gpu.host));
    gpu.view->setVrtPreset(vrtPresets().first());
    QTRY_VERIFY_WITH_TIMEOUT(!gpu.view->isDrawing(), 60000);
    // A moving frame always goes to the rasteriser without being waited for.
    const QPoint c(gpu.view->width() / 2, gpu.view->height() / 2);
    QTest::mousePress(gpu.view, Qt::LeftButton, {}, c);
    QTest::mouseMove(gpu.view, c + QPoint(30, 10));
    QCoreApplication::processEvents();
    QVERIFY(gpu.view->isDrawing());
    if (newVolume)
        gpu.view->setVolume(moved, 0.0, 2000.0);
    else
        gpu.view->setVrtPreset(vrtPresets().at(3));
    QTest::mouseRelease(gpu.view, Qt::LeftButton, {}, c + QPoint(30, 10));
    QTRY_VERIFY_WITH_TIMEOUT(!gpu.view->isDrawing(), 60000);
    QImage screen = gpu.view->screen()->grabWindow(gpu.view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // The same camera in a view of its own, before and after the change.
    Hosted<GlVolumeRenderWidget> fresh;
    fresh.view->setVolume(volume, 0.0, 2000.0);
    QVERIFY(waitForDevice(fresh.view, &fresh.host));
    fresh.view->setVrtPreset(vrtPresets().first());
    fresh.view->setCameraState(gpu.view->cameraState());
    QImage old = fresh.view->grabFrame();
    if (newVolume)
        fresh.view->setVolume(moved, 0.0, 2000.0);
    else
        fresh.view->setVrtPreset(vrtPresets().at(3));
    QImage expected = fresh.view->grabFrame();
    QCOMPARE(screen.size(), expected.size());
    for (QImage* image : {&screen, &old, &expected}) {
        QPainter p(image);
        p.fillRect(gpu.view->orientationCube()->geometry(), Qt::black);
    }
    int differing = 0, changed = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            differing += std::abs(qGray(screen.pixel(x, y)) - qGray(expected.pixel(x, y))) > 40;
            changed += std::abs(qGray(old.pixel(x, y)) - qGray(expected.pixel(x, y))) > 40;
        }
    QVERIFY2(changed > 100, qPrintable(QString::number(changed))); // the change shows
    QVERIFY2(differing <= changed / 20, qPrintable(QString::number(differing)));
}

void Vrt3DViewsTest::oversizeVolumeReportsTheUploadFailure()
{
    MprVolume volume = makeVolume(2049, 2, 2, 1, 1, 1, [](int, int, int) { return 0.0f; });
    Hosted<GlVolumeRenderWidget> gpu(200);
    QSignalSpy failed(gpu.view, &GlVolumeRenderWidget::initializationFailed);
    gpu.view->setVolume(&volume, 0, 100);
    gpu.host.show();
    QVERIFY(QTest::qWaitFor([&] { return failed.size() == 1; }, 5000));
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("2049")), "the message names the size");
}

void Vrt3DViewsTest::perspectivePicksClicksAndMeasurements()
{
    // An air tube of radius 10 mm along z through soft tissue.
    const MprVolume volume = makeVolume(64, 64, 80, 1.0, 1.0, 1.0, [](int x, int y, int) {
        const double dx = x - 32, dy = y - 32;
        return dx * dx + dy * dy <= 100.0 ? -1000.0f : 40.0f;
    });
    GlVolumeRenderWidget view;
    view.resize(300, 300);
    view.setVolume(&volume, 40, 400);
    GlVolumePerspectiveView& camera = view.perspective();
    camera.setPerspectiveCamera(true, QVector3D(0, 0, 0), QVector3D(0, 0, 1), QVector3D(0, 1, 0), 90.0f);

    // A sideways pick reaches the wall at the radius.
    QVector3D hit;
    QVERIFY(camera.rayMarchToSurface(QVector3D(0, 0, 0), QVector3D(1, 0, 0), &hit, 0));
    QVERIFY2(std::abs(hit.x() - 10.0f) <= 0.5f, qPrintable(QString::number(hit.x())));

    // A click that moves 3 pixels asks to go there; a 4-pixel move looks around instead.
    QSignalSpy navigate(&view, &GlVolumeRenderWidget::navigateRequested);
    QTest::mousePress(&view, Qt::LeftButton, {}, {200, 150});
    QTest::mouseMove(&view, {202, 151});
    QTest::mouseRelease(&view, Qt::LeftButton, {}, {202, 151});
    QCOMPARE(navigate.size(), 1);
    QTest::mousePress(&view, Qt::LeftButton, {}, {200, 150});
    QTest::mouseMove(&view, {203, 151});
    QTest::mouseMove(&view, {210, 151});
    QTest::mouseRelease(&view, Qt::LeftButton, {}, {210, 151});
    QCOMPARE(navigate.size(), 1);
    QVERIFY(camera.lookYawDeg() != 0.0f);

    // A wall across the view 24 mm ahead (the -500 HU crossing just before it). Rays through
    // (340, 240) and (140, 240) of a 480-pixel square run along (+-5, 0, 12): their 0.5 mm steps
    // land on the wall at (-+10, 0, 24), 20 mm apart.
    const MprVolume wall = makeVolume(64, 64, 80, 1.0, 1.0, 1.0, [](int, int, int z) {
        return std::clamp(-500.0f + (float(z - 40) - 23.9f) * 600.0f, -1000.0f, 40.0f);
    });
    GlVolumeRenderWidget measuring;
    measuring.resize(480, 480);
    measuring.setVolume(&wall, 40, 400);
    GlVolumePerspectiveView& inside = measuring.perspective();
    inside.setPerspectiveCamera(true, QVector3D(0, 0, 0), QVector3D(0, 0, 1), QVector3D(0, 1, 0), 90.0f);
    inside.setMeasurementModeActive(true);
    QSignalSpy selection(&measuring, &GlVolumeRenderWidget::measurementSelectionChanged);
    QTest::mousePress(&measuring, Qt::LeftButton, {}, {340, 240});
    QTest::mouseMove(&measuring, {140, 240});
    QTest::mouseRelease(&measuring, Qt::LeftButton, {}, {140, 240});
    QCOMPARE(inside.measurements().size(), 1);
    const auto& m = inside.measurements().first();
    QVERIFY2(std::abs((m.b - m.a).length() - 20.0f) < 1e-3f, qPrintable(QString::number((m.b - m.a).length())));
    QVERIFY(m.label && m.label->isVisibleTo(&measuring));
    QCOMPARE(m.label->text(), QStringLiteral("20.0 мм"));
    QVERIFY(std::abs(inside.selectedMeasurementLengthMm() - 20.0) < 1e-3);
    QCOMPARE(selection.last().first().toBool(), true);

    // Turning away so that one end is behind the camera hides the measurement and its label.
    inside.updatePerspectivePose(QVector3D(0, 0, 0), QVector3D(-1, 0, -0.2f), QVector3D(0, 1, 0));
    QVERIFY(!inside.measurements().first().visible);
    QVERIFY(!inside.measurements().first().label->isVisibleTo(&measuring));
    inside.updatePerspectivePose(QVector3D(0, 0, 0), QVector3D(0, 0, 1), QVector3D(0, 1, 0));
    QVERIFY(inside.measurements().first().visible);
    inside.deleteSelectedMeasurement();
    QVERIFY(inside.measurements().isEmpty());
}

void Vrt3DViewsTest::badVolumesGiveABlankPictureNotACrash()
{
    // Not-a-number voxels and a zero spacing: a picture (possibly black) on the CPU page.
    MprVolume nanVolume = makeVolume(16, 16, 16, 1, 1, 1, [](int x, int, int) {
        return x == 3 ? std::numeric_limits<float>::quiet_NaN() : 100.0f;
    });
    MprVolume flat = makeVolume(16, 16, 16, 0.0, 1, 1, [](int, int, int) { return 100.0f; });
    MprVolume empty;
    for (const MprVolume* v : {&nanVolume, &flat, &empty}) {
        VolumeRenderWidget view;
        view.resize(200, 200);
        view.setVolume(v, 40, 400);
        view.setVrtPreset(vrtPresets().first());
        view.resetView();
        QCOMPARE(view.currentImage().isNull(), !v->isValid());
        (void)view.grab();
    }
}

// The pictures and tables both views make off the GUI thread run on the pools of the program's
// job context, which its end drains before the codecs go.
void Vrt3DViewsTest::backgroundWorkRunsOnTheJobContext()
{
    // A drain stops the core's long builds for good: lowered again (after the context's own
    // drain at its end) for the tests that follow.
    struct ResumeWork {
        ~ResumeWork() { render::resumeWorkForTesting(); }
    };
    auto volume = std::make_shared<const MprVolume>(cornerBlockVolume());
    {
        const ResumeWork resume;
        jobs::JobContext context;
        Hosted<VolumeRenderWidget> cpu;
        QSignalSpy picture(cpu.view, &VolumeRenderWidget::pictureReady);
        cpu.view->setVolume(volume, 40, 400);
        cpu.host.show();
        QVERIFY(picture.count() > 0 || picture.wait(30000));
        QVERIFY(!context.madePools().isEmpty());
        QVERIFY(context.drain(10000));
    }
    {
        const ResumeWork resume;
        jobs::JobContext context;
        GlVolumeRenderWidget gpu;
        gpu.setVolume(volume, 40, 400);
        QVERIFY(QTest::qWaitFor([&] { return gpu.emptySpaceReady(); }, 30000));
        QVERIFY(!context.madePools().isEmpty());
        QVERIFY(context.drain(10000));
    }
}

// A large shared volume would hold the GUI thread for every picture drawn there, the quick ones
// included: none is there the moment the volume is set or the wheel turns, and each step ends on
// the full picture of its camera.
void Vrt3DViewsTest::aSharedVolumeIsDrawnOnThePoolAlone()
{
    auto volume = std::make_shared<const MprVolume>(cornerBlockVolume());
    Hosted<VolumeRenderWidget> cpu;
    QSignalSpy picture(cpu.view, &VolumeRenderWidget::pictureReady);
    cpu.view->setVolume(volume, 0.0, 2000.0);
    QVERIFY(cpu.view->currentImage().isNull());
    cpu.host.show();
    QVERIFY(picture.wait(30000));
    QVERIFY(!cpu.view->isRendering());
    const QImage first = cpu.view->currentImage();
    QVERIFY(!first.isNull());

    const QPointF at(cpu.view->width() / 2.0, cpu.view->height() / 2.0);
    QWheelEvent wheel(at, cpu.view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(cpu.view, &wheel);
    QCOMPARE(cpu.view->currentImage().cacheKey(), first.cacheKey());
    QVERIFY(picture.wait(30000));
    QTRY_VERIFY(!cpu.view->isRendering());
    QCOMPARE(cpu.view->currentImage().size(), first.size());
    QVERIFY(cpu.view->currentImage() != first); // nearer
}

QW_TEST_CLASS(Vrt3DViewsTest)
#include "tst_vrt3d_views.moc"
