// GL objects that own their names: a colour framebuffer with its texture, a fence, and a volume
// written slab by slab. Each is made and destroyed with its context current; one destroyed while
// another context is current must leave that context's objects alone.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuFence.h"
#include "render/gpu/GpuFramebuffer.h"
#include "render/gpu/GpuSlabUpload.h"
#include "render/gpu/GpuVolumeTexture.h"
#include "render/gpu/gpushader.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QTest>

#include <cstring>

// Exercises the framebuffer, the fence and the slab upload against one shared device, asking GL
// itself whether names exist and reading pixels and voxels back. Tests that issue GL calls first
// make the device's context current, since names only mean something within their own context. One
// test brings in a second, unshared context to see what a release does there.
class GpuObjectsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void framebufferDrawsAndDeletesItsNames_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("filter");
        QTest::newRow("1 x 1 nearest") << 1 << 1 << int(GL_NEAREST);
        QTest::newRow("70 x 33 linear") << 70 << 33 << int(GL_LINEAR);
        QTest::newRow("1024 x 1024 linear") << 1024 << 1024 << int(GL_LINEAR);
    }
    void framebufferDrawsAndDeletesItsNames()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, filter);
        QVERIFY(m_device->makeCurrent());
        QOpenGLFunctions_3_3_Core* f = m_device->context();
        // Kept outside the inner scope so that GL can be asked about the names after the target is
        // destroyed.
        GLuint framebuffer = 0, texture = 0;
        {
            GpuFramebuffer target;
            QString error;
            QVERIFY2(target.create(m_device->device(), width, height, GLenum(filter), &error), qPrintable(error));
            framebuffer = target.name();
            texture = target.texture();
            QVERIFY(framebuffer && texture);
            QCOMPARE(QSize(target.width(), target.height()), QSize(width, height));
            GLint sampled = 0;
            f->glBindTexture(GL_TEXTURE_2D, texture);
            f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &sampled);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            QCOMPARE(sampled, filter);
            // What is drawn into it lands in its texture, at its far corner too.
            f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            f->glViewport(0, 0, width, height);
            // glClear obeys the scissor box, so a test left enabled could keep the far corner from
            // being cleared.
            f->glDisable(GL_SCISSOR_TEST);
            f->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
            f->glClear(GL_COLOR_BUFFER_BIT);
            unsigned char pixel[4] = {};
            // For 70 x 33 this reads pixel (69, 32), which is only green if the storage really has
            // the full size.
            f->glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // The length is given because the expected bytes contain zeros, at which a plain
            // string would end.
            QCOMPARE(QByteArray(reinterpret_cast<char*>(pixel), 4), QByteArray("\x00\xff\x00\xff", 4));
            // Both names are known to be live objects here, so the same queries turning false
            // after the scope show that the destructor deleted them.
            QVERIFY(f->glIsFramebuffer(framebuffer) && f->glIsTexture(texture));
        }
        QVERIFY(!f->glIsFramebuffer(framebuffer));
        QVERIFY(!f->glIsTexture(texture));
    }

    void framebufferAndTextureRefuseEmptySizes()
    {
        QVERIFY(m_device->makeCurrent());
        for (const QSize& size : {QSize(0, 10), QSize(10, 0), QSize(-1, 5)}) {
            GpuFramebuffer target;
            QString error;
            QVERIFY(!target.create(m_device->device(), size.width(), size.height(), GL_NEAREST, &error));
            QVERIFY(!target.isValid() && target.texture() == 0);
            QVERIFY(!error.isEmpty());
        }
        GpuFramebuffer target;
        // A null device is refused as well, here without an error string to write to.
        QVERIFY(!target.create(nullptr, 8, 8, GL_NEAREST));
    }

    // Released while another context is current, a target leaves that context's objects alone
    // (its names die with its own context); released with its own current, it deletes them.
    void releaseTouchesOnlyItsOwnContext()
    {
        QVERIFY(m_device->makeCurrent());
        // Held by pointer so that it can be destroyed at a chosen moment, while the other context
        // is current.
        auto target = std::make_unique<GpuFramebuffer>();
        QVERIFY(target->create(m_device->device(), 16, 16, GL_NEAREST));
        const GLuint framebuffer = target->name();
        const GLuint texture = target->texture();

        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext other;
        // Same format, but no share context is set, so the two contexts number their textures
        // separately.
        other.setFormat(m_device->device()->format());
        QVERIFY(other.create());
        QVERIFY(other.makeCurrent(&surface));
        QOpenGLFunctions_3_3_Core* g = render::gpushader::functionsFor(&other);
        QVERIFY(g);
        // Names in the other context, as likely as not the same numbers.
        GLuint otherTexture = 0, otherFramebuffer = 0;
        // Generates names until one reaches the target's number. If the target's texture is 5 and
        // names count up from 1, the fifth call gives 5, and a delete issued in the wrong context
        // would hit this texture.
        while (otherTexture < texture)
            g->glGenTextures(1, &otherTexture);
        // A generated name only becomes an object once it is bound; without this glIsTexture would
        // be false whatever the release did. The framebuffer below is bound for the same reason.
        g->glBindTexture(GL_TEXTURE_2D, otherTexture);
        while (otherFramebuffer < framebuffer)
            g->glGenFramebuffers(1, &otherFramebuffer);
        g->glBindFramebuffer(GL_FRAMEBUFFER, otherFramebuffer);
        g->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The release under test: the target's own context is not current at this point.
        target.reset();
        QVERIFY(g->glIsTexture(otherTexture));
        QVERIFY(g->glIsFramebuffer(otherFramebuffer));
        other.doneCurrent();

        QVERIFY(m_device->makeCurrent());
        QVERIFY(m_device->context()->glIsTexture(texture)); // left to its context
    }

    void fenceSignalsOnceTheCommandsAreDrawn()
    {
        QVERIFY(m_device->makeCurrent());
        GpuFence fence;
        QVERIFY(!fence.isPending());
        QVERIFY(!fence.signalled()); // nothing fenced
        QVERIFY(!fence.insert(nullptr));
        m_device->beginFrame(0.2f, 0.4f, 0.6f, 1.0f);
        QVERIFY(fence.insert(m_device->device()));
        QVERIFY(fence.isPending());
        // glFinish waits until the GPU has worked through everything issued, the fence included,
        // so the next check does not depend on timing.
        m_device->context()->glFinish();
        QVERIFY(fence.signalled());
        QVERIFY(fence.insert(m_device->device())); // the older one is dropped
        m_device->context()->glFinish();
        QVERIFY(fence.signalled());
        // A released fence goes back to the state of a fresh one: neither pending nor signalled.
        fence.release();
        QVERIFY(!fence.isPending());
        QVERIFY(!fence.signalled());
    }

    // Every voxel of an anisotropic volume lands in the texture however the slabs fall; a new
    // start drops the rest of the one before.
    void slabUploadWritesEveryVoxel_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("restAtOnce");
        QTest::addColumn<bool>("restartMidway");
        // Three slices fit into a single step, while 37 need several unless the rest is taken at
        // once.
        QTest::newRow("3 slices") << 3 << false << false;
        QTest::newRow("37 slices in slabs") << 37 << false << false;
        QTest::newRow("37 slices at once") << 37 << true << false;
        QTest::newRow("37 slices, restarted") << 37 << false << true;
    }
    void slabUploadWritesEveryVoxel()
    {
        QFETCH(int, depth);
        QFETCH(bool, restAtOnce);
        QFETCH(bool, restartMidway);
        QVERIFY(m_device->makeCurrent());
        // Gives each voxel its own value: x + 10 y is at most 24 and never reaches the next
        // slice's 100. The largest, 4 + 20 + 3600 = 3624, is exact in a float, so the read-back
        // can be compared for equality.
        const auto valueOf = [](int x, int y, int z) { return float(x + 10 * y + 100 * z); };
        render::MprVolume volume = gputest::makeVolume(5, 3, depth, valueOf);
        volume.spacingX = 0.7;
        volume.spacingY = 0.9;
        volume.spacingZ = 1.25;
        // Despite the name these voxels are -1, a value valueOf never produces, so a slab left
        // over from the dropped upload would show.
        render::MprVolume zeros = gputest::makeVolume(5, 3, depth, [](int, int, int) { return -1.0f; });
        GpuVolumeTexture texture;
        QString error;
        QVERIFY2(texture.allocateVolume(m_device->device(), &volume, &error), qPrintable(error));
        GpuSlabUpload upload;
        if (restartMidway) {
            const quint64 first = upload.start(&zeros, true);
            // One slab of the first volume is written before the restart, so the second upload has
            // to begin again at the first slice to cover it.
            QCOMPARE(upload.writeNext(m_device->device(), texture, &error), GpuSlabUpload::Step::More);
            // Each start hands out an identifier, and the restarted upload must not carry the one
            // of the upload it replaced.
            QVERIFY(upload.start(&volume, true) != first);
        } else {
            upload.start(&volume, false);
        }
        if (restAtOnce)
            upload.takeRestAtOnce();
        int steps = 0;
        GpuSlabUpload::Step step = GpuSlabUpload::Step::More;
        // The bound on steps turns an upload that never finishes into a failed comparison instead
        // of a hang.
        while (step == GpuSlabUpload::Step::More && steps < 1000) {
            step = upload.writeNext(m_device->device(), texture, &error);
            ++steps;
        }
        QCOMPARE(step, GpuSlabUpload::Step::Done);
        // Once done, the upload no longer refers to the source volume.
        QVERIFY(!upload.volume());
        QVERIFY(!upload.inPlace());
        if (restAtOnce || depth <= 4)
            QCOMPARE(steps, 1);
        else
            QVERIFY(steps > 1);
        const size_t count = size_t(5) * 3 * size_t(depth);
        // One red float per voxel: 5 * 3 * 37 = 555 floats for the deep volume.
        const auto bytes = gputest::readTexture(*m_device, GL_TEXTURE_3D, texture.view(), GL_RED, GL_FLOAT,
                                                count * sizeof(float));
        std::vector<float> read(count);
        std::memcpy(read.data(), bytes.data(), bytes.size());
        QCOMPARE(read, volume.voxels);
        QCOMPARE(upload.writeNext(m_device->device(), texture, &error), GpuSlabUpload::Step::Done); // nothing left
    }

    void slabUploadFailsWithoutADevice()
    {
        const render::MprVolume volume = gputest::makeVolume(2, 2, 2, [](int, int, int) { return 1.0f; });
        GpuVolumeTexture texture;
        GpuSlabUpload upload;
        upload.start(&volume, false);
        QString error;
        // A failed step also lets go of the volume, so the upload does not stay half started.
        QCOMPARE(upload.writeNext(nullptr, texture, &error), GpuSlabUpload::Step::Failed);
        QVERIFY(!upload.volume());
    }

    void cleanupTestCase()
    {
        // The context is made current before the device that owns it is destroyed.
        m_device->makeCurrent();
        m_device.reset();
    }

private:
    std::unique_ptr<GpuDevice> m_device;
};

QW_TEST_CLASS(GpuObjectsTest)
#include "tst_gpu_objects.moc"
