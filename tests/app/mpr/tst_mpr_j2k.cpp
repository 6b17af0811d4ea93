// A JPEG 2000 series in the MPR window: the volume and the three planes are those of the same
// series uncompressed.

#include "MprWindowRig.h"
#include "support/J2kFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>

using namespace mprrig;

class MprJ2kTest : public QObject
{
    Q_OBJECT
private slots:
    void j2kSeriesGivesTheUncompressedPlanes()
    {
        fixtures::SeriesPlan plan;
        plan.columns = 14;
        plan.rows = 11;
        plan.slices = 6;
        plan.rescaleIntercept = -1024.0;
        plan.pixel = [](int x, int y, int z) { return 900 + (x * 37 + y * 53 + z * 71) % 400; };
        bool encoded = true;
        const auto toJ2k = [&encoded](const fixtures::WrittenSeries&, QStringList& files) {
            for (QString& file : files) {
                const QString j2k = QFileInfo(file).absolutePath() + QStringLiteral("/j2k_") + QFileInfo(file).fileName();
                encoded = encoded && j2kfiles::gdcmJ2k(file, j2k, false);
                file = j2k;
            }
        };
        WindowRig plain(plan, 40.0, 400.0);
        WindowRig j2k(plan, 40.0, 400.0, toJ2k);
        QVERIFY(encoded);
        QVERIFY(plain.ready());
        QVERIFY(j2k.ready());
        QVERIFY(planesSettled(*plain.window));
        QVERIFY(planesSettled(*j2k.window));
        const render::MprVolume& want = *plain.window->volume();
        const render::MprVolume& got = *j2k.window->volume();
        QCOMPARE(got.width, want.width);
        QCOMPARE(got.height, want.height);
        QCOMPARE(got.depth, want.depth);
        QVERIFY(got.floatVoxels() == want.floatVoxels());
        for (MprPlane plane : {Axial, Coronal, Sagittal}) {
            const QImage picture = planePicture(j2k.window->viewport(plane));
            QVERIFY(!picture.isNull());
            QVERIFY(picture == planePicture(plain.window->viewport(plane)));
        }
    }
};

QW_TEST_CLASS(MprJ2kTest)
#include "tst_mpr_j2k.moc"
