// A screening mammography study opened in the viewer: the built-in protocol puts each view in its
// panel (by the files' codes, not their descriptions, which name other views), with the right
// breast on the left and the left breast on the right, their chest walls (a bright band in these
// files) meeting in the middle as the grabbed pixels show; with a prior, each view's pair above
// the prior's. The same from an archive written before views were kept.
#include "LaunchFakes.h"
#include "ViewerFixture.h"
#include "support/Mammograms.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "viewer/HangingProtocolApply.h"
#include "viewer/HangingProtocolStore.h"
#include "viewer/PanelGrid.h"
#include "viewer/ViewerWindow.h"
#include "viewport/ImageViewportWidget.h"

#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

using viewertest::Archive;

namespace {

struct View {
    const char* name; // "RCC" …: the panel's expectation
    const char* code;
    const char* side;
};
constexpr View kViews[] = {{"RCC", "CC", "R"}, {"LCC", "CC", "L"}, {"RMLO", "MLO", "R"}, {"LMLO", "MLO", "L"}};

// The rows of the current study's files run to the nipple for the CCs and to the chest wall for
// the MLOs; the prior's the other way round: each panel sees both a flipped and an unflipped image.
QString orientation(int view, bool prior)
{
    const bool towardsChestWall = (view >= 2) != prior;
    const QString columns = QString::fromLatin1(view >= 2 ? "F" : "") + QLatin1String(view % 2 ? "R" : "L");
    return (towardsChestWall ? QStringLiteral("P\\") : QStringLiteral("A\\")) + columns;
}

struct Screening {
    Archive archive;
    QTemporaryDir folder;
    std::shared_ptr<HangingProtocolStore> store =
        std::make_shared<HangingProtocolStore>(folder.filePath(QStringLiteral("hanging-protocols.json")));
    QHash<QString, QString> files; // "c RCC", "p LMLO" … → path

    // The study of tag ("c" or "p") on date: its four views in one series or one series each.
    bool write(const QString& tag, const QString& date, bool oneSeries, QString* error)
    {
        const QString study = fixtures::newUid();
        const QString shared = fixtures::newUid();
        const QStringList misleading = {"L MLO", "R MLO", "L CC", "R CC"};
        QList<QPair<QString, QJsonObject>> plans;
        for (int i = 0; i < 4; ++i) {
            const QString path = archive.dir.filePath(QStringLiteral("%1_%2.dcm").arg(tag, kViews[i].name));
            plans << qMakePair(path, QJsonObject{{"patientId", "MG1"},
                                                 {"studyUid", study},
                                                 {"studyDate", date},
                                                 {"seriesUid", oneSeries ? shared : fixtures::newUid()},
                                                 {"seriesNumber", oneSeries ? 1 : i + 1},
                                                 // The order of the files is not the panels'.
                                                 {"instanceNumber", 4 - i},
                                                 {"description", misleading.at(i)},
                                                 {"view", kViews[i].code},
                                                 {"laterality", kViews[i].side},
                                                 {"orientation", orientation(i, tag == QLatin1String("p"))},
                                                 {"chestWall", true},
                                                 {"rows", 80},
                                                 {"columns", 64},
                                                 {"first", 100},
                                                 {"step", 0},
                                                 {"window", QJsonArray{2048, 4096}}});
            files.insert(tag + QLatin1Char(' ') + QLatin1String(kViews[i].name), path);
        }
        if (!mammograms::writeMany(plans, error))
            return false;
        QStringList paths;
        for (const auto& p : plans)
            paths << p.first;
        return archive.importFiles(paths) == 4;
    }

    std::unique_ptr<ViewerWindow> open()
    {
        ViewerServices services = launchfakes::services();
        services.hangingProtocols = store;
        QString current;
        for (const db::StudyRow& s : archive.database.allStudies())
            if (s.studyDate == QLatin1String("20240105"))
                current = s.studyInstanceUid;
        auto w = std::make_unique<ViewerWindow>(&archive.database, current, QString(), services);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->resize(1200, 900);
        w->show();
        if (!viewertest::opened(*w) || !settled(*w))
            return nullptr;
        return w;
    }

    static bool settled(ViewerWindow& w)
    {
        return QTest::qWaitFor([&w] { return !w.hangingProtocols()->layingOut(); }, 10000);
    }
};

QString corner(ImageViewportWidget* p)
{
    QStringList texts;
    for (QLabel* l : p->cornerLabels())
        texts << l->text();
    return texts.join(QLatin1Char('\n'));
}

// Where on screen the bright chest-wall band of the panel's image is: "left", "right", or what
// the two sides show when neither is clearly it.
QString chestWallOnScreen(ImageViewportWidget* panel)
{
    QGraphicsView* view = panel->graphicsView();
    const double y = panel->imageHeight() * 0.3; // clear of the side letters at mid-height
    const QPoint first = view->mapFromScene(QPointF(1.5, y));
    const QPoint last = view->mapFromScene(QPointF(panel->imageWidth() - 1.5, y));
    const QImage shot = testsupport::grabImage(view->viewport());
    const QPoint left = first.x() < last.x() ? first : last;
    const QPoint right = first.x() < last.x() ? last : first;
    const int l = qGray(shot.pixel(left));
    const int r = qGray(shot.pixel(right));
    if (l > 200 && r < 60)
        return QStringLiteral("left");
    if (r > 200 && l < 60)
        return QStringLiteral("right");
    return QStringLiteral("grey %1 | %2").arg(l).arg(r);
}

// Panel by panel of a 2 x 2 stage: the expected file ("c RCC" …), its side and view in the corner,
// and the chest wall towards the middle of the screen's pair.
void checkStage(ViewerWindow* w, const Screening& s, const QStringList& expected)
{
    QCOMPARE(w->panelGrid()->rows(), 2);
    QCOMPARE(w->panelGrid()->columns(), 2);
    for (int i = 0; i < 4; ++i) {
        const int cell = (i / 2) * 3 + i % 2;
        ImageViewportWidget* p = w->panel(cell);
        const QString name = expected.at(i);
        QVERIFY2(p->currentInstance(), qPrintable(name));
        QCOMPARE(p->currentInstance()->filePath, s.files.value(name));
        const QString view = name.mid(2); // "RCC" → "R CC"
        QVERIFY2(corner(p).contains(view.left(1) + QLatin1Char(' ') + view.mid(1)), qPrintable(name + ": " + corner(p)));
        // The right breast's panel is the left of its pair: its chest wall on its right.
        QCOMPARE(chestWallOnScreen(p), view.startsWith(QLatin1Char('R')) ? QStringLiteral("right") : QStringLiteral("left"));
    }
}

} // namespace

class MammoHangingViewerTest : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    void screeningStudy_data()
    {
        QTest::addColumn<bool>("oneSeries");    // the current study's four views in one series
        QTest::addColumn<bool>("withPrior");    // a prior with the other arrangement of series
        QTest::addColumn<bool>("archiveBefore"); // rows written before views were kept
        QTest::newRow("four views in one series") << true << false << false;
        QTest::newRow("a series per view") << false << false << false;
        QTest::newRow("one series, prior of a series per view") << true << true << false;
        QTest::newRow("a series per view, prior in one series") << false << true << false;
        QTest::newRow("archive of before, with prior") << true << true << true;
    }

    void screeningStudy()
    {
        QFETCH(bool, oneSeries);
        QFETCH(bool, withPrior);
        QFETCH(bool, archiveBefore);
        Screening s;
        QString error;
        QVERIFY2(s.write(QStringLiteral("c"), QStringLiteral("20240105"), oneSeries, &error), qPrintable(error));
        if (withPrior)
            QVERIFY2(s.write(QStringLiteral("p"), QStringLiteral("20220110"), !oneSeries, &error), qPrintable(error));
        if (archiveBefore) {
            const QString file = s.archive.dir.filePath(QStringLiteral("archive.db"));
            testsupport::sqlite(file, QStringLiteral("UPDATE instances SET mammo_view = NULL, image_laterality = NULL, "
                                                     "patient_orientation = NULL;"));
            QCOMPARE(testsupport::sqlite(file, QStringLiteral("SELECT COUNT(*) FROM instances WHERE mammo_view IS NULL;")),
                     QString::number(withPrior ? 8 : 4));
        }
        auto w = s.open();
        QVERIFY(w);
        QCOMPARE(w->hangingProtocols()->protocolName(), QStringLiteral("Маммография: скрининг"));
        if (withPrior) {
            checkStage(w.get(), s, {"c RCC", "c LCC", "p RCC", "p LCC"});
            if (QTest::currentTestFailed())
                return;
            w->hangingProtocols()->stepStage(1);
            QVERIFY(Screening::settled(*w));
            checkStage(w.get(), s, {"c RMLO", "c LMLO", "p RMLO", "p LMLO"});
            if (QTest::currentTestFailed())
                return;
            w->hangingProtocols()->stepStage(1);
            QVERIFY(Screening::settled(*w));
        }
        checkStage(w.get(), s, {"c RCC", "c LCC", "c RMLO", "c LMLO"});
    }
};

QW_TEST_CLASS(MammoHangingViewerTest)
#include "tst_mammo_hanging_viewer.moc"
