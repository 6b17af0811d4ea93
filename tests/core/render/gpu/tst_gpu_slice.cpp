// The slice pipeline on ramp volumes: exact greys at known pixels, hard threshold, slice blending.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuVolumeTexture.h"

#include <QTest>

class GpuSliceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
        m_slice = std::make_unique<GpuSliceRenderer>();
        QVERIFY2(m_slice->initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY(m_slice->isValid());
    }

    void slice_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<float>("sliceZ01");
        QTest::addColumn<float>("center");
        QTest::addColumn<float>("width");
        QTest::addColumn<QList<QPoint>>("pixels");
        QTest::addColumn<QList<int>>("greys");
        const QList<QPoint> pts{{0, 0}, {10, 0}, {0, 63}, {63, 63}, {31, 7}};
        // value = 2x + y + 60z; a 0..255 window shows values as they are; row 0 is the top.
        QTest::newRow("middle of three") << 3 << 0.5f << 127.5f << 255.0f << pts
                                         << QList<int>{60, 80, 123, 249, 129};
        QTest::newRow("first slice centre") << 3 << float(0.5 / 3) << 127.5f << 255.0f << pts
                                            << QList<int>{0, 20, 63, 189, 69};
        // Window width 0: lo = hi, values above the centre are white, the rest black.
        QTest::newRow("hard threshold") << 3 << 0.5f << 100.0f << 0.0f << QList<QPoint>{{20, 0}, {19, 2}, {21, 0}, {0, 40}, {0, 41}}
                                        << QList<int>{0, 0, 255, 0, 255};
        // Two slices, 0.5 lies between their centres: the two middle slices blend.
        QTest::newRow("blend of two") << 2 << 0.5f << 127.5f << 255.0f << QList<QPoint>{{0, 0}, {5, 5}}
                                      << QList<int>{30, 45};
    }

    void slice()
    {
        QFETCH(int, depth);
        QFETCH(float, sliceZ01);
        QFETCH(float, center);
        QFETCH(float, width);
        QFETCH(QList<QPoint>, pixels);
        QFETCH(QList<int>, greys);
        const render::MprVolume v =
            gputest::makeVolume(64, 64, depth, [](int x, int y, int z) { return float(2 * x + y + 60 * z); });
        GpuVolumeTexture texture;
        QString error;
        QVERIFY2(texture.uploadVolume(m_device->device(), &v, &error), qPrintable(error));
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 1, 1);
        m_slice->draw(m_device->context(), texture.view(), sliceZ01, center, width);
        m_device->present();
        const QImage frame = m_device->takeCapturedFrame();
        QCOMPARE(frame.size(), QSize(64, 64));
        for (int i = 0; i < pixels.size(); ++i) {
            const QRgb c = frame.pixel(pixels[i]);
            QVERIFY2(qRed(c) == greys[i] && qGreen(c) == greys[i] && qBlue(c) == greys[i],
                     qPrintable(QStringLiteral("pixel (%1,%2): %3 instead of %4")
                                    .arg(pixels[i].x()).arg(pixels[i].y()).arg(qRed(c)).arg(greys[i])));
        }
    }

    void missingInputsDrawNothing()
    {
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 1, 1);
        m_slice->draw(m_device->context(), 0, 0.5f, 0.0f, 1.0f);
        m_slice->draw(nullptr, 1, 0.5f, 0.0f, 1.0f);
        GpuSliceRenderer invalid;
        invalid.draw(m_device->context(), 1, 0.5f, 0.0f, 1.0f);
        QVERIFY(!invalid.isValid());
        m_device->present();
        QCOMPARE(m_device->takeCapturedFrame().pixel(32, 32), qRgb(0, 0, 255));
    }

    void cleanupTestCase()
    {
        m_device->makeCurrent();
        m_slice.reset();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuSliceRenderer> m_slice;
};

QW_TEST_CLASS(GpuSliceTest)
#include "tst_gpu_slice.moc"
