// The line pipeline: strips in widget pixels land in the viewport square, blended yellow; the
// vertex buffer grows on demand and is reused.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuLineRenderer.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QTest>

// Draws point strips through one line renderer and checks the pixels of the captured frame.
// drawStrip carries each strip through clear, draw, present and capture. The renderer and its
// vertex buffer outlive the single tests, so the expected capacities of 0, 256 and 300 depend on
// the tests running in the order declared.
class GpuLineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(100, 64, &error); // square 64 wide, 18 pixels from the left
        QVERIFY2(m_device, qPrintable(error));
        m_line = std::make_unique<GpuLineRenderer>();
        QVERIFY2(m_line->initialize(m_device->device(), &error), qPrintable(error));
        QCOMPARE(m_line->vertexCapacity(), 0);
    }

    void stripIsDrawnInTheSquare()
    {
        // The strip is given in widget pixels and the frame is read in square pixels: x = 18 + 5
        // appears at column 5, because (100 - 64) / 2 = 18 pixels lie left of the square.
        QImage frame = drawStrip({QPoint(18 + 5, 40), QPoint(18 + 50, 40), QPoint(18 + 50, 10)});
        // Three points already make room for 256 vertices, so short strips do not resize the
        // buffer.
        QCOMPARE(m_line->vertexCapacity(), 256);
        // (1, 0.92, 0.1) at 0.95 over black.
        const QRgb expected = qRgb(242, 223, 24);
        // 0.95 * 255 gives 242, times 0.92 gives 223 and times 0.1 gives 24; one step either way
        // allows for rounding in the blend.
        auto near = [&](QRgb c) {
            return std::abs(qRed(c) - qRed(expected)) <= 1 && std::abs(qGreen(c) - qGreen(expected)) <= 1
                   && std::abs(qBlue(c) - qBlue(expected)) <= 1;
        };
        // The line runs along a pixel boundary, so the rasteriser may fill the row on either side
        // of it.
        auto onRow = [&](int x, int y) { return near(frame.pixel(x, y)) || near(frame.pixel(x, y - 1)); };
        auto onColumn = [&](int x, int y) { return near(frame.pixel(x, y)) || near(frame.pixel(x - 1, y)); };
        QVERIFY(onRow(20, 40));
        QVERIFY(onRow(45, 40));
        QVERIFY(onColumn(50, 25));
        QCOMPARE(frame.pixel(20, 30), qRgb(0, 0, 0));
        QCOMPARE(frame.pixel(2, 40), qRgb(0, 0, 0)); // before the strip starts
        QVERIFY(m_device->makeCurrent());
        QVERIFY(!m_device->context()->glIsEnabled(GL_BLEND)); // later draws do not blend
    }

    void bufferGrowsAndIsReused()
    {
        QList<QPoint> many;
        // 300 points exceed the 256 already allocated, and the buffer grows to exactly that
        // number. Ten points afterwards must not shrink it.
        for (int i = 0; i < 300; ++i)
            many << QPoint(20 + i % 60, 5 + i / 10);
        drawStrip(many);
        QCOMPARE(m_line->vertexCapacity(), 300);
        drawStrip(many.mid(0, 10));
        QCOMPARE(m_line->vertexCapacity(), 300);
    }

    void tooFewPointsDrawNothing()
    {
        const QImage frame = drawStrip({QPoint(30, 30)});
        for (int y = 0; y < 64; y += 3)
            for (int x = 0; x < 64; x += 3)
                QCOMPARE(frame.pixel(x, y), qRgb(0, 0, 0));
        m_device->beginFrame(0, 0, 0, 1);
        // A widget of zero width and then a missing device: both draws have to return without
        // touching the cleared frame.
        m_line->draw(m_device->device(), m_device->context(), {QPoint(0, 0), QPoint(90, 60)}, 0, 64);
        m_line->draw(nullptr, m_device->context(), {QPoint(0, 0), QPoint(90, 60)}, 100, 64);
        m_device->setCaptureRequested(true);
        m_device->present();
        QCOMPARE(m_device->takeCapturedFrame().pixel(32, 32), qRgb(0, 0, 0));
    }

    void cleanupTestCase()
    {
        // The renderer goes before the device it was initialised with, and with that device's
        // context current.
        m_device->makeCurrent();
        m_line.reset();
        m_device.reset();
    }

private:
    QImage drawStrip(const QList<QPoint>& points)
    {
        m_device->setCaptureRequested(true);
        m_device->beginFrame(0, 0, 0, 1);
        m_line->draw(m_device->device(), m_device->context(), points, 100, 64);
        m_device->present();
        return m_device->takeCapturedFrame();
    }

    std::unique_ptr<GpuDevice> m_device;
    std::unique_ptr<GpuLineRenderer> m_line;
};

QW_TEST_CLASS(GpuLineTest)
#include "tst_gpu_line.moc"
