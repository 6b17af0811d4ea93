// The endoscopy window after a failed path: the reference areas say why there is no path instead
// of promising one.
#include "support/ArchiveRows.h"
#include "support/DicomFixtures.h"
#include "support/SyntheticAirways.h"
#include "support/TestMain.h"

#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyWindow.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

using namespace testsupport;

namespace {

struct Opened {
    QTemporaryDir dir;
    QPointer<EndoscopyWindow> window;
    ~Opened()
    {
        if (window)
            window->close();
        QApplication::processEvents();
    }
};

// Opens the window on the volume with a seed in patient mm; true once its first path build has
// ended, `ok` saying how.
bool open(Opened& o, const render::MprVolume& v, const std::array<double, 3>& seed, bool* ok)
{
    const QList<db::InstanceRow> rows = archiveRows(fixtures::writeSeries(o.dir.path(), seriesPlanOf(v)).files);
    if (rows.size() != v.depth)
        return false;
    o.window = new EndoscopyWindow(rows, seed, 40, 400, QStringLiteral("Тест"));
    QSignalSpy built(o.window.data(), &EndoscopyWindow::pathBuildFinished);
    o.window->show();
    if (!built.wait(60000))
        return false;
    *ok = built.first().first().toBool();
    return true;
}

} // namespace

class EndoscopyFlightTest : public QObject {
    Q_OBJECT

private slots:
    // The first path fails (the seed lies in tissue): with no picture, both areas give the reason,
    // and the next build promises its path again.
    void failedPathLeavesTheReasonInThePanel()
    {
        Opened o;
        bool ok = true;
        QVERIFY(open(o, straightTubeVolume(), {40, 8, 20}, &ok));
        QVERIFY(!ok);
        EndoscopyReferencePanel* panel = o.window->referencePanel();
        QVERIFY(panel->sliceImage().isNull());
        const QString said = panel->slicePlaceholder();
        QVERIFY2(said.startsWith(QStringLiteral("Путь не построен: ")) && said.size() > 20, qPrintable(said));
        QCOMPARE(panel->overviewPlaceholder(), said);

        QSignalSpy built(o.window.data(), &EndoscopyWindow::pathBuildFinished);
        o.window->rebuildPathFromSeed({40, 20, 20}, std::nullopt);
        QCOMPARE(panel->slicePlaceholder(), QStringLiteral("Строится путь…"));
        QCOMPARE(panel->overviewPlaceholder(), QStringLiteral("Строится обзор…"));
        QVERIFY(built.wait(60000));
        QVERIFY(built.first().first().toBool());
    }
};

QW_TEST_CLASS(EndoscopyFlightTest)
#include "tst_endoscopy_flight.moc"
