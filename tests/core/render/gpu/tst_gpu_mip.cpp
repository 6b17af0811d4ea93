// The projection pipeline: a cube's projected square, the three modes, rays that miss, crop
// masks cutting through the volume, and the host side of its parameter block.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"

#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// The CPU ray caster's default camera: rays along +z, right +x, up -y.
const float Dir[3] = {0, 0, 1};
const float Right[3] = {1, 0, 0};
const float Up[3] = {0, -1, 0};

struct Camera {
    float extent[3];
    float radius;
};

Camera cameraFor(const render::MprVolume& v)
{
    Camera c{{float(v.width * v.spacingX), float(v.height * v.spacingY), float(v.depth * v.spacingZ)}, 0};
    c.radius = 0.5f * std::sqrt(c.extent[0] * c.extent[0] + c.extent[1] * c.extent[1] + c.extent[2] * c.extent[2]);
    return c;
}

// A square mask of the viewport: white, with black discs (centre x, y, radius) drawn in.
QImage discMask(int side, const QList<QVector3D>& discs)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (const QVector3D& d : discs)
        p.drawEllipse(QPointF(d.x(), d.y()), d.z(), d.z());
    return image;
}

} // namespace

class GpuMipTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_mip = std::make_unique<GpuMipRenderer>();
        QVERIFY2(m_mip->initialize(m_device->device(), &error), qPrintable(error));
    }

    // A bright cube in the middle of an empty volume projects to a centred square.
    void cubeProjectsToSquare()
    {
        const render::MprVolume v = gputest::makeVolume(32, 32, 32, [](int x, int y, int z) {
            const bool in = x >= 8 && x < 24 && y >= 8 && y < 24 && z >= 8 && z < 24;
            return in ? 1000.0f : 0.0f;
        });
        const QImage frame = draw(v, 1.0f, 500.0f, 1000.0f, 0, nullptr, 0);
        // 16 of 32 mm across, the view spanning the half diagonal (27.7 mm) to each side.
        const float halfPixels = 8.0f / cameraFor(v).radius * 32.0f; // 9.2 pixels
        int brightInRow = 0, brightInColumn = 0;
        for (int i = 0; i < 64; ++i) {
            brightInRow += gputest::greyAt(frame, i, 32) > 127;
            brightInColumn += gputest::greyAt(frame, 32, i) > 127;
        }
        QVERIFY2(std::abs(brightInRow - 2.0f * halfPixels) <= 1.5f, qPrintable(QString::number(brightInRow)));
        QVERIFY2(std::abs(brightInColumn - 2.0f * halfPixels) <= 1.5f, qPrintable(QString::number(brightInColumn)));
        QCOMPARE(gputest::greyAt(frame, 32, 32), 255);
        QCOMPARE(gputest::greyAt(frame, 31, 31), 255);
        QCOMPARE(gputest::greyAt(frame, 32 + 13, 32), 0);
        QCOMPARE(gputest::greyAt(frame, 32, 32 - 14), 0);
        // Symmetric about the centre: the square is centred.
        for (int i = 0; i < 32; ++i)
            QVERIFY(std::abs(gputest::greyAt(frame, i, 32) - gputest::greyAt(frame, 63 - i, 32)) <= 2);
    }

    // value = 10 z: along +z the maximum is the far face, the minimum the near one, the
    // average the middle; a ray that misses the volume is black in every mode.
    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("grey");
        QTest::newRow("maximum") << 0 << 255;
        QTest::newRow("minimum") << 1 << 0;
        QTest::newRow("average") << 2 << 128;
        QTest::newRow("unknown is maximum") << 7 << 255;
    }

    void modes()
    {
        QFETCH(int, mode);
        QFETCH(int, grey);
        const render::MprVolume v = gputest::makeVolume(32, 32, 32, [](int, int, int z) { return 10.0f * z; });
        const QImage frame = draw(v, 1.0f, 155.0f, 310.0f, mode, nullptr, 0);
        QVERIFY2(std::abs(gputest::greyAt(frame, 32, 32) - grey) <= 2,
                 qPrintable(QString::number(gputest::greyAt(frame, 32, 32))));
        QCOMPARE(gputest::greyAt(frame, 0, 0), 0); // misses the volume
    }

    // Crops cut the drawn discs through the whole depth; two crops cut the union.
    void cropDiscsCutTheVolume()
    {
        const render::MprVolume v = gputest::makeVolume(32, 32, 32, [](int, int, int) { return 1000.0f; });
        const Camera cam = cameraFor(v);
        const float zoom = 0.5f; // the volume fills the whole square
        GpuTexture first, second;
        QString error;
        QVERIFY2(first.uploadCropMask(m_device->device(), discMask(64, {{32, 32, 10}}), &error), qPrintable(error));
        QVERIFY2(second.uploadCropMask(m_device->device(), discMask(64, {{10, 52, 6}}), &error), qPrintable(error));
        GpuCropParams crops[6];
        for (GpuCropParams* c : {&crops[0], &crops[1]}) {
            std::copy(Dir, Dir + 3, c->dir);
            std::copy(Right, Right + 3, c->right);
            std::copy(Up, Up + 3, c->up);
            c->halfExtentMm = cam.radius * zoom;
        }
        crops[0].view = first.view();
        crops[1].view = second.view();

        const QImage one = draw(v, zoom, 500.0f, 1000.0f, 0, crops, 1);
        QCOMPARE(gputest::greyAt(one, 32, 32), 0);
        QCOMPARE(gputest::greyAt(one, 32 + 5, 32 - 5), 0);
        QCOMPARE(gputest::greyAt(one, 32 + 13, 32), 255);
        QCOMPARE(gputest::greyAt(one, 10, 52), 255);
        QCOMPARE(gputest::greyAt(one, 2, 2), 255);

        const QImage both = draw(v, zoom, 500.0f, 1000.0f, 0, crops, 2);
        QCOMPARE(gputest::greyAt(both, 32, 32), 0);
        QCOMPARE(gputest::greyAt(both, 10, 52), 0);
        QCOMPARE(gputest::greyAt(both, 50, 10), 255);

        // A zoomed-out view later: the cut stays on the volume, at half the size on screen.
        const QImage away = draw(v, zoom * 2.0f, 500.0f, 1000.0f, 0, crops, 1);
        QCOMPARE(gputest::greyAt(away, 32, 32), 0);
        QCOMPARE(gputest::greyAt(away, 32 + 8, 32), 255);
        QCOMPARE(gputest::greyAt(away, 32 + 4, 32), 0);
    }

    void hostParameterBlock()
    {
        const float extent[3] = {10, 20, 30};
        GpuCropParams crops[6];
        crops[0].halfExtentMm = 0.0f;
        crops[0].panU = 3.0f;
        crops[5].halfExtentMm = 7.0f;
        CameraParams p = GpuMipRenderer::makeParams(Dir, Right, Up, extent, 10.0f, 0.01f, 1, 2, 40, 400, 1, 3, crops, 9);
        QCOMPARE(p.CropCount, 6);
        QCOMPARE(p.NumSteps, 2);
        QCOMPARE(p.HalfExtentMm, 1.0f); // zoom below 0.1 counts as 0.1
        QCOMPARE(p.RayStartMm, -12.0f);
        QCOMPARE(p.RayLengthMm, 24.0f);
        QCOMPARE(p.Crops[0].CropHalfExtentMm, 0.1f);
        QCOMPARE(p.Crops[0].CropPanU, 3.0f);
        QCOMPARE(p.Crops[5].CropHalfExtentMm, 7.0f);
        QCOMPARE(p._pad0, 0.0f);
        p = GpuMipRenderer::makeParams(Dir, Right, Up, extent, 10.0f, 1.0f, 0, 0, 40, 400, 300, 0, crops, -1);
        QCOMPARE(p.CropCount, 0);
        QCOMPARE(p.NumSteps, 300);
        QCOMPARE(p.Crops[0].CropHalfExtentMm, 0.0f); // blocks beyond the count stay zero
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_mip.reset();
        m_device.reset();
    }

private:
    QImage draw(const render::MprVolume& v, float zoom, float center, float width, int mode,
                const GpuCropParams* crops, int cropCount)
    {
        GpuVolumeTexture texture;
        QString error;
        if (!texture.uploadVolume(m_device->device(), &v, &error)) {
            qWarning("%s", qPrintable(error));
            return {};
        }
        const Camera cam = cameraFor(v);
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 1, 1);
        m_mip->draw(m_device->context(), texture.view(), Dir, Right, Up, cam.extent, cam.radius, zoom, 0, 0, center,
                    width, 200, mode, crops, cropCount);
        m_device->present();
        return m_device->takeCapturedFrame();
    }

    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuMipRenderer> m_mip;
};

QW_TEST_CLASS(GpuMipTest)
#include "tst_gpu_mip.moc"
