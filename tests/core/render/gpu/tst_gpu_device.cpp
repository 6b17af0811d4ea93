// Device frames and captures, and the volume, mask and crop-mask uploads with their limits.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuTexture.h"
#include "render/gpu/GpuVolumeTexture.h"

#include <QOpenGLContext>
#include <QTest>
#include <QWindow>

class GpuDeviceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(300, 200, &error);
        QVERIFY2(m_device, qPrintable(error));
        QVERIFY2(m_slice->initialize(m_device->device(), &error), qPrintable(error));
        // Column x holds the value x: with a 200-pixel square every pixel centre is a texel centre.
        const render::MprVolume ramp = gputest::makeVolume(200, 4, 1, [](int x, int, int) { return float(x); });
        QVERIFY2(m_ramp.uploadVolume(m_device->device(), &ramp, &error), qPrintable(error));
    }

    // A wide target captures the centred square of its height; the red bands beside it stay out.
    void captureIsTheMiddleSquare()
    {
        QCOMPARE(m_device->width(), 300);
        m_device->setCaptureRequested(true);
        m_device->beginFrame(1, 0, 0, 1);
        m_slice->draw(m_device->context(), m_ramp.view(), 0.5f, 127.5f, 255.0f);
        m_device->present();
        QVERIFY(!m_device->captureRequested());
        const QImage frame = m_device->takeCapturedFrame();
        QCOMPARE(frame.size(), QSize(200, 200));
        QCOMPARE(frame.format(), QImage::Format_RGB32);
        for (int x : {0, 1, 57, 100, 199})
            for (int y : {0, 99, 199})
                QCOMPARE(frame.pixel(x, y), qRgb(x, x, x));
        QVERIFY(m_device->takeCapturedFrame().isNull());
    }

    void resizeKeepsOrChangesTheTarget()
    {
        m_device->resize(300, 200); // same size
        m_device->resize(0, 50);
        m_device->resize(50, -1);
        QCOMPARE(QSize(m_device->width(), m_device->height()), QSize(300, 200));
        m_device->resize(120, 160);
        m_device->setCaptureRequested(true);
        m_device->clearAndPresent(0.0f, 0.0f, 1.0f, 1.0f);
        const QImage frame = m_device->takeCapturedFrame();
        QCOMPARE(frame.size(), QSize(120, 120));
        QCOMPARE(frame.pixel(60, 60), qRgb(0, 0, 255));
        m_device->resize(300, 200);
    }

    void volumeSizeLimit_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("d");
        QTest::addColumn<QString>("message");
        QTest::newRow("2048 fits") << 2048 << 1 << 1 << QString();
        QTest::newRow("2049 wide") << 2049 << 1 << 2
                                   << "Объём 2049×1×2 превышает максимальный размер 3D-текстуры OpenGL 3.3 (2048 по "
                                      "каждой стороне).";
        QTest::newRow("2049 deep") << 1 << 2 << 2049
                                   << "Объём 1×2×2049 превышает максимальный размер 3D-текстуры OpenGL 3.3 (2048 по "
                                      "каждой стороне).";
        QTest::newRow("empty") << 0 << 4 << 4 << "Объём пуст или устройство OpenGL 3.3 не готово.";
    }

    void volumeSizeLimit()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, d);
        QFETCH(QString, message);
        render::MprVolume v;
        v.width = w;
        v.height = h;
        v.depth = d;
        v.voxels.assign(size_t(std::max(w, 0)) * size_t(h) * size_t(d), 1.0f);
        GpuVolumeTexture texture;
        QString error;
        QCOMPARE(texture.uploadVolume(m_device->device(), &v, &error), message.isEmpty());
        QCOMPARE(error, message);
        QCOMPARE(texture.view() != 0, message.isEmpty());
        QCOMPARE(texture.width(), message.isEmpty() ? w : 0);
    }

    // A failed upload leaves the object empty, never holding the previous content.
    void failedUploadEmptiesTheTexture()
    {
        GpuVolumeTexture texture;
        const render::MprVolume small = gputest::makeVolume(4, 4, 4, [](int, int, int) { return 1.0f; });
        QVERIFY(texture.uploadVolume(m_device->device(), &small, nullptr));
        render::MprVolume shortVoxels = small;
        shortVoxels.voxels.pop_back(); // would be read past its end
        QString error;
        QVERIFY(!texture.uploadVolume(m_device->device(), &shortVoxels, &error));
        QCOMPARE(error, QStringLiteral("Объём пуст или устройство OpenGL 3.3 не готово."));
        QCOMPARE(texture.view(), 0u);
        QCOMPARE(texture.depth(), 0);
        QVERIFY(!texture.uploadVolume(nullptr, &small, &error));
        QCOMPARE(error, QStringLiteral("Объём пуст или устройство OpenGL 3.3 не готово."));
    }

    void maskBytesBecomeFullOrEmpty()
    {
        const unsigned char mask[8] = {0, 1, 200, 0, 255, 0, 7, 0};
        GpuVolumeTexture texture;
        QString error;
        QVERIFY2(texture.uploadMask(m_device->device(), 2, 2, 2, mask, &error), qPrintable(error));
        const auto bytes = gputest::readTexture(*m_device, GL_TEXTURE_3D, texture.view(), GL_RED, GL_UNSIGNED_BYTE, 8);
        QCOMPARE(bytes, (std::vector<unsigned char>{0, 255, 255, 0, 255, 0, 255, 0}));
        QVERIFY(!texture.uploadMask(m_device->device(), 2, 0, 2, mask, &error));
        QCOMPARE(error, QStringLiteral("Маска пуста или устройство OpenGL 3.3 не готово."));
    }

    void cropMaskUploadsGrey()
    {
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(1, 0, qRgb(0, 0, 0));
        GpuTexture texture;
        QString error;
        QVERIFY2(texture.uploadCropMask(m_device->device(), image, &error), qPrintable(error));
        const auto bytes = gputest::readTexture(*m_device, GL_TEXTURE_2D, texture.view(), GL_RED, GL_UNSIGNED_BYTE, 6);
        QCOMPARE(bytes, (std::vector<unsigned char>{255, 0, 255, 255, 255, 255})); // row 0 is the top row
        QVERIFY(!texture.uploadCropMask(m_device->device(), QImage(), &error));
        QCOMPARE(error, QStringLiteral("Устройство OpenGL 3.3 не готово или маска пуста."));
        QCOMPARE(texture.view(), 0u);
    }

    void windowWithoutGlSurfaceFails()
    {
        QWindow raster; // raster surface: no GL context can be made current on it
        GpuDevice device;
        QString error;
        QVERIFY(!device.initialize(&raster, 100, 100, &error));
        QCOMPARE(error, QStringLiteral("Не удалось создать устройство OpenGL 3.3 (код ошибки 0x00000003). Видеокарта или её "
                                       "драйвер могут не поддерживать OpenGL 3.3."));
        QVERIFY(!device.device());
        QCOMPARE(device.width(), 0);
        device.beginFrame(0, 0, 0, 1); // no device: nothing happens
        device.present();
        QVERIFY(device.takeCapturedFrame().isNull());
        QVERIFY(m_device->makeCurrent());
    }

    // On a real window: frames are presented to it and captures still come from the square.
    void windowDeviceAndLostSurface()
    {
        auto window = std::make_unique<QWindow>();
        window->setSurfaceType(QSurface::OpenGLSurface);
        window->resize(80, 60);
        window->create();
        GpuDevice device;
        QString error;
        QVERIFY2(device.initialize(window.get(), 80, 60, &error), qPrintable(error));
        GpuVolumeTexture texture;
        const render::MprVolume v = gputest::makeVolume(2, 2, 2, [](int, int, int) { return 5.0f; });
        QVERIFY(texture.uploadVolume(device.device(), &v, &error));
        device.setCaptureRequested(true);
        device.clearAndPresent(0.0f, 1.0f, 0.0f, 1.0f);
        const QImage frame = device.takeCapturedFrame();
        QCOMPARE(frame.size(), QSize(60, 60));
        QCOMPARE(frame.pixel(0, 0), qRgb(0, 255, 0));
        // The window goes away under the device: frames and captures are skipped, no crash.
        window.reset();
        device.setCaptureRequested(true);
        device.clearAndPresent(0, 0, 0, 1);
        QVERIFY(device.takeCapturedFrame().isNull());
        QVERIFY(!device.makeCurrent());
        texture.release(); // its context is no longer current: the name is dropped, not deleted
        QCOMPARE(texture.view(), 0u);
        QVERIFY(m_device->makeCurrent());
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_ramp.release();
        m_slice.reset();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuSliceRenderer> m_slice = std::make_unique<GpuSliceRenderer>();
    GpuVolumeTexture m_ramp;
};

QW_TEST_CLASS(GpuDeviceTest)
#include "tst_gpu_device.moc"
