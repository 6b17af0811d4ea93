// A JPEG 2000 series opened in the 3D window: its volume is the one of the same series
// uncompressed.

#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/J2kFiles.h"
#include "support/TestMain.h"
#include "vrt3d/Vrt3DLaunch.h"
#include "vrt3d/Vrt3DWindow.h"

#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

// Writes one synthetic series twice, plain and as JPEG 2000, opens each in its own 3D window
// through the registered factory, and compares the two loaded volumes once both windows are
// enabled.
class Vrt3DJ2kTest : public QObject
{
    Q_OBJECT
private slots:
    void j2kSeriesGivesTheUncompressedVolume()
    {
        QTemporaryDir dir;
        fixtures::SeriesPlan plan;
        plan.columns = 18;
        plan.rows = 13;
        plan.slices = 12;
        plan.rescaleIntercept = -1024.0;
        // Stored values stay within 800 to 1499, and a step along each axis changes them
        // differently: from 800 at the origin, one step in x gives 841, in y 859, in z 883, so
        // swapped axes or slices show.
        plan.pixel = [](int x, int y, int z) { return 800 + (x * 41 + y * 59 + z * 83) % 700; };
        const QStringList plain = fixtures::writeSeries(dir.filePath(QStringLiteral("plain")), plan).files;
        QStringList j2k;
        for (const QString& file : plain) {
            // The prefix keeps the copy beside its source without overwriting it.
            j2k << QFileInfo(file).absolutePath() + QStringLiteral("/j2k_") + QFileInfo(file).fileName();
            QVERIFY(j2kfiles::gdcmJ2k(file, j2k.last(), false));
        }
        launch::Factories factories;
        vrt3d::registerFactories(factories);
        const auto open = [&](const QStringList& files) {
            QPointer<Vrt3DWindow> w = qobject_cast<Vrt3DWindow*>(
                factories.vrt3d(testsupport::archiveRows(files), QStringLiteral("КТ"), nullptr, 40, 400, QString()));
            w->setAttribute(Qt::WA_DeleteOnClose);
            w->show();
            return w;
        };
        QPointer<Vrt3DWindow> a = open(plain);
        QPointer<Vrt3DWindow> b = open(j2k);
        QTRY_VERIFY_WITH_TIMEOUT(a->isEnabled() && b->isEnabled(), 30000);
        QVERIFY(a->volume() && b->volume());
        QCOMPARE(b->volume()->width, a->volume()->width);
        QCOMPARE(b->volume()->depth, a->volume()->depth);
        // Exact equality, no tolerance: a codec loss of one grey level fails here.
        QVERIFY(b->volume()->voxels == a->volume()->voxels);
        a->close();
        b->close();
        // Deletion on close is deferred to the event loop, so the pointers clear only while it
        // runs.
        QTRY_VERIFY(a.isNull() && b.isNull());
    }
};

QW_TEST_CLASS(Vrt3DJ2kTest)
#include "tst_vrt3d_j2k.moc"
