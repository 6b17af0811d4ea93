// The screening mammography protocol: single images placed by view and side (never by the
// descriptions, which here say the opposite), whether the study keeps its views in one series or
// in one each; each image flipped so that the chest walls of a pair meet in the middle; with a
// prior, each view's pair above the prior's.
#include "support/TestMain.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/MammoView.h"

#include <QTest>

using namespace dicom::hanging;

namespace {

// "sop|view|side|orientation" (orientation with '/' for the backslash); a trailing "|raw" marks
// an image for processing.
ImageFacts image(const QString& line)
{
    const QStringList f = line.split(QLatin1Char('|'));
    ImageFacts i;
    i.sopInstanceUid = f.value(0);
    i.filePath = QStringLiteral("/archive/%1.dcm").arg(f.value(0));
    i.view = f.value(1);
    i.laterality = f.value(2);
    i.patientOrientation = f.value(3).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    i.forProcessing = f.value(4) == QLatin1String("raw");
    return i;
}

SeriesFacts mgSeries(const QString& uid, int number, const QString& description, const QStringList& images)
{
    SeriesFacts s;
    s.seriesUid = uid;
    s.modality = QStringLiteral("MG");
    s.number = number;
    s.description = description;
    for (const QString& line : images)
        s.images << image(line);
    s.slices = int(s.images.size());
    return s;
}

// A screening study of study tag t ("c" current, "p" prior): the four views either in one series
// or one series each, in an order that is not the panels' and with descriptions naming other views.
StudyFacts screening(const QString& t, bool oneSeries, bool rawFirst = false)
{
    const QStringList views = {t + "lmlo|MLO|L|P/FR", t + "rcc|CC|R|A/R", t + "lcc|CC|L|A/L", t + "rmlo|MLO|R|P/FL"};
    const QStringList misleading = {"R CC", "L MLO", "R MLO", "L CC"};
    StudyFacts f;
    f.studyUid = t + "study";
    f.modalities = {QStringLiteral("MG")};
    if (oneSeries) {
        QStringList all = views;
        if (rawFirst)
            all.prepend(t + "raw|CC|R|P/L|raw");
        f.series << mgSeries(t + "s1", 1, QStringLiteral("R CC"), all);
    } else {
        for (int i = 0; i < views.size(); ++i)
            f.series << mgSeries(t + "s" + QString::number(i + 1), i + 1, misleading.at(i), {views.at(i)});
    }
    return f;
}

const Protocol* mammography(const QList<Protocol>& protocols, const StudyFacts& study)
{
    const std::optional<ProtocolMatch> m = bestProtocol(protocols, study);
    return m ? &protocols.at(m->index) : nullptr;
}

} // namespace

class MammoHangingTest : public QObject {
    Q_OBJECT
private slots:
    // The chest wall's edge as Patient Orientation tells it: the rows run to the chest wall (P) or
    // to the nipple (A).
    void chestWallEdge_data()
    {
        QTest::addColumn<QStringList>("orientation");
        QTest::addColumn<int>("edge");
        QTest::newRow("rows to the chest wall") << QStringList{"P", "FL"} << 1;
        QTest::newRow("rows to the nipple") << QStringList{"A", "R"} << -1;
        QTest::newRow("lower case, spaces") << QStringList{" p", "L"} << 1;
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("not a breast's direction") << QStringList{"L", "F"} << 0;
    }
    void chestWallEdge()
    {
        QFETCH(QStringList, orientation);
        QFETCH(int, edge);
        QCOMPARE(dicom::MammoView::chestWallEdge(orientation), edge);
    }

    // Each panel gets the image of its view and side, flipped when its chest wall is on the outer
    // side: the right breast (left of the screen) wants it on the right, the left breast on the left.
    void panelsGetTheirImages_data()
    {
        QTest::addColumn<bool>("oneSeries");
        QTest::addColumn<bool>("withPrior");
        QTest::addColumn<bool>("rawFirst");
        QTest::addColumn<QString>("stageName");
        QTest::addColumn<QStringList>("expected"); // per panel "sop flip", flip 1 or 0
        const QStringList alone = {"crcc 1", "clcc 0", "crmlo 0", "clmlo 1"};
        const QStringList compared = {"crcc 1", "clcc 0", "prcc 1", "plcc 0", // then the MLO stage
                                      "crmlo 0", "clmlo 1", "prmlo 0", "plmlo 1"};
        const QString cc = QStringLiteral("Сравнение CC с предыдущим");
        QTest::newRow("four views in one series") << true << false << false << "Скрининг" << alone;
        QTest::newRow("a series per view") << false << false << false << "Скрининг" << alone;
        QTest::newRow("raw image for processing passed over") << true << false << true << "Скрининг" << alone;
        QTest::newRow("one series, prior of one series each") << true << true << false << cc << compared;
        QTest::newRow("a series per view, prior too") << false << true << false << cc << compared;
    }
    void panelsGetTheirImages()
    {
        QFETCH(bool, oneSeries);
        QFETCH(bool, withPrior);
        QFETCH(bool, rawFirst);
        QFETCH(QString, stageName);
        QFETCH(QStringList, expected);
        const QList<Protocol> protocols = defaultProtocols();
        const StudyFacts current = screening(QStringLiteral("c"), oneSeries, rawFirst);
        const QList<StudyFacts> priors = withPrior ? QList<StudyFacts>{screening(QStringLiteral("p"), !oneSeries)}
                                                   : QList<StudyFacts>{StudyFacts()};
        const Protocol* p = mammography(protocols, current);
        QVERIFY(p);
        QCOMPARE(p->name, QStringLiteral("Маммография: скрининг"));
        const int stage = availableStage(*p, priors, 0);
        QVERIFY(stage >= 0);
        QCOMPARE(p->stages.at(stage).name, stageName);
        QList<PanelAssignment> assigned = assignSeries(p->stages.at(stage), current, priors);
        if (withPrior) {
            const int next = availableStage(*p, priors, stage + 1);
            QCOMPARE(p->stages.at(next).name, QStringLiteral("Сравнение MLO с предыдущим"));
            assigned += assignSeries(p->stages.at(next), current, priors);
        }
        QStringList got;
        for (const PanelAssignment& a : assigned) {
            QVERIFY2(a.reason.isEmpty(), qPrintable(a.reason));
            QVERIFY(!a.seriesUid.isEmpty());
            QCOMPARE(a.imageFile, QStringLiteral("/archive/%1.dcm").arg(a.sopInstanceUid));
            got << QStringLiteral("%1 %2").arg(a.sopInstanceUid).arg(a.flipHorizontal ? 1 : 0);
        }
        QCOMPARE(got, expected);
    }

    // A view the study lacks leaves its panel empty with the view named; an image that does not
    // say its orientation is shown as stored; a CT study is not a mammogram's.
    void missingViewsAndOrientation()
    {
        StudyFacts study = screening(QStringLiteral("c"), true);
        study.series.first().images.removeAt(0); // the left MLO
        study.series.first().images[0].patientOrientation.clear(); // the right CC
        const QList<Protocol> protocols = defaultProtocols();
        const Protocol* p = mammography(protocols, study);
        QVERIFY(p);
        const QList<PanelAssignment> a = assignSeries(p->stages.last(), study, {});
        QCOMPARE(a.size(), 4);
        QCOMPARE(a.at(0).sopInstanceUid, QStringLiteral("crcc"));
        QVERIFY(!a.at(0).flipHorizontal);
        QVERIFY(a.at(3).seriesUid.isEmpty());
        QCOMPARE(a.at(3).reason, QStringLiteral("Нет снимка L MLO"));
        StudyFacts ct;
        ct.modalities = {QStringLiteral("CT")};
        SeriesFacts s;
        s.modality = QStringLiteral("CT");
        ct.series << s;
        const std::optional<ProtocolMatch> m = bestProtocol(protocols, ct);
        QVERIFY(!m || protocols.at(m->index).name != QStringLiteral("Маммография: скрининг"));
    }
};

QW_TEST_CLASS(MammoHangingTest)
#include "tst_mammo_hanging.moc"
