#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "render/SliceRenderer.h"

#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using render::RenderedSlice;
using render::SliceRenderer;

// Renders past the cache (thumbnails) give the same pictures, never replace the held image, and
// run beside cached renders of other threads.
class RenderSliceUncachedTest : public QObject {
    Q_OBJECT

    const QString ct = testsupport::pydicomTestFile(QStringLiteral("CT_small.dcm"));
    const QString mr = testsupport::pydicomTestFile(QStringLiteral("MR_small.dcm"));

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }

    void samePicturesWithoutTouchingTheCache()
    {
        SliceRenderer::clearCache();
        const RenderedSlice held = SliceRenderer::render(ct, 0);
        QVERIFY(held.ok);
        const uint64_t opens = SliceRenderer::openCount();

        const RenderedSlice thumb = SliceRenderer::renderUncached(mr, -1);
        QVERIFY(thumb.ok);
        QCOMPARE(SliceRenderer::openCount(), opens);
        // The panel's file is still held: no new open for it.
        const RenderedSlice again = SliceRenderer::render(ct, 0);
        QVERIFY(again.image == held.image);
        QCOMPARE(SliceRenderer::openCount(), opens);

        // The same pixels and window either way.
        const RenderedSlice viaCache = SliceRenderer::render(mr, -1);
        QVERIFY(viaCache.image == thumb.image);
        QCOMPARE(viaCache.windowCenter, thumb.windowCenter);
        QCOMPARE(viaCache.windowWidth, thumb.windowWidth);
        QVERIFY(!SliceRenderer::renderUncached(QStringLiteral("/nonexistent/x.dcm"), 0).ok);
    }

    void cachedAndUncachedRendersRunSideBySide()
    {
        const QImage ctImage = SliceRenderer::renderUncached(ct, 0).image;
        const QImage mrImage = SliceRenderer::renderUncached(mr, 0).image;
        // One thread re-windows the held image while others decode; every picture stays right.
        auto thumbnails = QtConcurrent::run([&] {
            int wrong = 0;
            for (int i = 0; i < 40; ++i)
                wrong += SliceRenderer::renderUncached(mr, 0).image == mrImage ? 0 : 1;
            return wrong;
        });
        auto other = QtConcurrent::run([&] {
            int wrong = 0;
            for (int i = 0; i < 40; ++i)
                wrong += SliceRenderer::render(i % 2 ? ct : mr, 0).image == (i % 2 ? ctImage : mrImage) ? 0 : 1;
            return wrong;
        });
        int wrong = 0;
        for (int i = 0; i < 40; ++i)
            wrong += SliceRenderer::render(ct, 0).image == ctImage ? 0 : 1;
        QCOMPARE(wrong, 0);
        QCOMPARE(thumbnails.result(), 0);
        QCOMPARE(other.result(), 0);
    }
};

QW_TEST_CLASS(RenderSliceUncachedTest)

#include "tst_slice_uncached.moc"
