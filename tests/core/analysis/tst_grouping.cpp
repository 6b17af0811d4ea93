#include "support/TestMain.h"

#include "analysis/CardiacSaxGrouper.h"
#include "analysis/DceSeriesGrouper.h"
#include "analysis/SubtractionSeriesFinder.h"
#include "db/Database.h"

#include <QTest>

using dicom::DicomFileSummary;

namespace {

// Describes one series for the in-memory archive; each instance gets its own summary.
struct SeriesDef {
    QString uid;
    QString number;
    QString description;
    QString modality = QStringLiteral("CT");
    int count = 4;
    double spacing = 0.7;
    double thickness = 1.0;
    QString frameOfReference = QStringLiteral("FOR1");
    std::function<double(int)> location = [](int i) { return double(i); };
    std::function<double(int)> acquisition = [](int) { return -1.0; };
    std::function<int(int)> temporalIndex = [](int) { return 0; };
    std::function<double(int)> trigger = [](int) { return -1.0; };
};

void addSeries(db::Database& database, const SeriesDef& def, const QString& study = QStringLiteral("ST"))
{
    QList<DicomFileSummary> batch;
    for (int i = 0; i < def.count; ++i) {
        DicomFileSummary s;
        s.patientId = "P";
        s.studyInstanceUid = study;
        s.seriesInstanceUid = def.uid;
        s.seriesNumber = def.number;
        s.seriesDescription = def.description;
        s.modality = def.modality;
        s.sopInstanceUid = QStringLiteral("%1.%2").arg(def.uid).arg(i);
        s.instanceNumber = i + 1;
        s.pixelSpacingX = s.pixelSpacingY = def.spacing;
        s.sliceThickness = def.thickness;
        s.frameOfReferenceUid = def.frameOfReference;
        s.sliceLocation = def.location(i);
        s.acquisitionTimeSeconds = def.acquisition(i);
        s.temporalPositionIndex = def.temporalIndex(i);
        s.triggerTimeMs = def.trigger(i);
        s.filePath = QStringLiteral("/x/%1").arg(s.sopInstanceUid);
        batch << s;
    }
    QCOMPARE(database.importFiles(batch), def.count);
}

std::function<double(int)> constant(double v)
{
    return [v](int) { return v; };
}

} // namespace

class GroupingTest : public QObject {
    Q_OBJECT

private slots:
    // The finder lists every CT volume of the frame of reference and proposes a pair: native by
    // the phase its description names, else by time, else by series number (then guessed); the
    // contrast one is the active series unless that is the native. Grids may differ.
    void subtractionPairs()
    {
        struct Case {
            const char* name;
            QList<SeriesDef> series;
            QString reference;
            QString error; // empty: a pair is expected
            QString native;
            QString contrast;
            bool approximate;
        };
        auto ct = [](QString uid, QString number, QString desc, double time) {
            SeriesDef d;
            d.uid = uid;
            d.number = number;
            d.description = desc;
            d.acquisition = constant(time);
            return d;
        };
        SeriesDef thick = ct("B", "2", "b", -1);
        thick.thickness = 2.5;
        thick.count = 3;
        SeriesDef noFor = ct("B", "2", "", -1);
        noFor.frameOfReference.clear();
        SeriesDef otherFor = ct("B", "2", "", 160);
        otherFor.frameOfReference = "FOR2";
        SeriesDef scout = ct("B", "2", "Topogram", 10);
        scout.count = 1;
        SeriesDef lower = ct("A", "1", "a", 100);
        lower.modality = "ct";
        const QString pairMissing = QStringLiteral(
            "Не найдено пары КТ-серий в этом исследовании — нужны нативная и постконтрастная серии одной "
            "системы координат.");

        const QList<Case> cases = {
            {"by time", {ct("A", "1", "x", 160), ct("B", "2", "y", 100)}, "A", "", "B", "A", false},
            {"equal times", {ct("A", "1", "x", 100), ct("B", "2", "y", 100)}, "B", "", "A", "B", false},
            {"by keywords", {ct("A", "1", "Abdomen arterial", 100), ct("B", "2", "Abdomen native", -1)}, "A", "", "B",
             "A", false},
            // The description wins over the clock: a native run stored later is still native.
            {"named native acquired later", {ct("A", "1", "Arterial", 100), ct("B", "2", "Native", 300)}, "A", "", "B",
             "A", false},
            {"by number", {ct("A", "3", "x", -1), ct("B", "2", "y", -1)}, "A", "", "B", "A", true},
            {"another grid", {ct("A", "1", "a", -1), thick}, "A", "", "A", "B", true},
            {"empty frame of reference", {ct("A", "1", "a", -1), noFor}, "A", "", "A", "B", true},
            // Arterial active, venous beside it on one grid and the native run on another: the
            // native one is proposed, never venous minus arterial.
            {"three phases, arterial active",
             {ct("A", "1", "Native", 100), ct("B", "2", "Arterial", 130), ct("C", "3", "Venous", 170)}, "B", "", "A",
             "B", false},
            {"three phases, native active",
             {ct("A", "1", "Native", 100), ct("C", "2", "Venous", 170), ct("B", "3", "Arterial", 130)}, "A", "", "A",
             "B", false},
            {"other frame of reference", {ct("A", "1", "", 1), otherFor}, "A", pairMissing, "", "", false},
            {"localiser is no volume", {ct("A", "1", "", 100), scout}, "A", pairMissing, "", "", false},
            {"lower-case modality", {lower, ct("B", "2", "", 160)}, "A",
             "Субтракция КТ-ангиографии применима только к КТ-сериям", "", "", false},
            {"alone", {ct("A", "1", "", 1)}, "A", pairMissing, "", "", false},
            {"unknown reference", {ct("A", "1", "", 1)}, "Z", "Опорная серия пуста", "", "", false},
        };
        for (const Case& c : cases) {
            db::Database database;
            QVERIFY(database.open(":memory:"));
            for (const SeriesDef& d : c.series)
                addSeries(database, d);
            const analysis::SubtractionResult r = analysis::SubtractionSeriesFinder::findPair(&database, "ST", c.reference);
            QVERIFY2(r.error == c.error, qPrintable(QStringLiteral("%1: %2").arg(c.name, r.error)));
            if (!c.error.isEmpty()) {
                QVERIFY(r.preContrast.isEmpty() && r.postContrast.isEmpty() && r.candidates.isEmpty());
                continue;
            }
            QVERIFY2(r.preContrast.first().filePath.startsWith("/x/" + c.native + "."), c.name);
            QVERIFY2(r.postContrast.first().filePath.startsWith("/x/" + c.contrast + "."), c.name);
            QVERIFY2(r.candidates[r.proposedNative].seriesUid == c.native, c.name);
            QVERIFY2(r.candidates[r.proposedContrast].seriesUid == c.contrast, c.name);
            QVERIFY2(r.orderApproximate == c.approximate, c.name);
        }
        QCOMPARE(analysis::SubtractionSeriesFinder::findPair(nullptr, "ST", "A").error,
                 QStringLiteral("Нет подключения к базе данных"));
    }

    // The user's choice replaces the proposal; two contrast phases are flagged, and the same
    // series twice is no pair.
    void subtractionChoice()
    {
        db::Database database;
        QVERIFY(database.open(":memory:"));
        SeriesDef d;
        const char* names[] = {"Native", "Arterial", "Venous"};
        for (int i = 0; i < 3; ++i) {
            d.uid = QString(QChar('A' + i));
            d.number = QString::number(i + 1);
            d.description = names[i];
            d.acquisition = constant(100 + 30 * i);
            addSeries(database, d);
        }
        const auto found = analysis::SubtractionSeriesFinder::findPair(&database, "ST", "B");
        QCOMPARE(found.candidates.size(), 3);
        QVERIFY(!analysis::SubtractionSeriesFinder::neitherLooksNative(found, 0, 1));
        QVERIFY(analysis::SubtractionSeriesFinder::neitherLooksNative(found, 1, 2));
        const auto phases = analysis::SubtractionSeriesFinder::choose(found, 1, 2);
        QVERIFY(phases.error.isEmpty());
        QCOMPARE(phases.preLabel, QStringLiteral("Arterial"));
        QCOMPARE(phases.postLabel, QStringLiteral("Venous"));
        QVERIFY(phases.preContrast.first().filePath.startsWith("/x/B."));
        QVERIFY(phases.orderApproximate);
        const auto same = analysis::SubtractionSeriesFinder::choose(found, 2, 2);
        QVERIFY(!same.error.isEmpty());
        QVERIFY(same.preContrast.isEmpty());
    }

    void subtractionLabels()
    {
        db::Database database;
        QVERIFY(database.open(":memory:"));
        SeriesDef a;
        a.uid = "A";
        a.number = "5";
        a.acquisition = constant(10);
        SeriesDef b = a;
        b.uid = "B";
        b.number = "6";
        b.description = "Arterial";
        b.acquisition = constant(40);
        addSeries(database, a);
        addSeries(database, b);
        const auto r = analysis::SubtractionSeriesFinder::findPair(&database, "ST", "B");
        QCOMPARE(r.preLabel, QStringLiteral("Серия 5"));
        QCOMPARE(r.postLabel, QStringLiteral("Arterial"));
    }

    void dceStudyPhases()
    {
        SeriesDef base;
        base.modality = "MR";
        base.count = 3;
        base.location = [](int i) { return 10.0 - i; }; // descending: phases come back ascending
        db::Database database;
        QVERIFY(database.open(":memory:"));
        const double times[] = {100, 40, 70};
        for (int k = 0; k < 3; ++k) {
            SeriesDef d = base;
            d.uid = QStringLiteral("S%1").arg(k);
            d.number = QString::number(k + 1);
            d.acquisition = constant(times[k]);
            addSeries(database, d);
        }
        SeriesDef ct = base;
        ct.uid = "CT";
        ct.modality = "CT";
        ct.number = "9";
        addSeries(database, ct);
        SeriesDef longer = base;
        longer.uid = "LONG";
        longer.count = 4;
        longer.number = "10";
        addSeries(database, longer);

        const analysis::DceSeries s = analysis::DceSeriesGrouper::groupSeriesInStudy(&database, "ST", "S0");
        QVERIFY2(s.isValid(), qPrintable(s.errorMessage));
        QCOMPARE(s.phases.size(), 3);
        QVERIFY(!s.timeInPhaseNumbers);
        QCOMPARE(s.phases[0].slices.first().filePath, QStringLiteral("/x/S1.2"));
        QCOMPARE(s.phases[1].time, 30.0);
        QCOMPARE(s.phases[2].time, 60.0);
        QCOMPARE(s.phases[2].phaseNumber, 3);
        QCOMPARE(s.phases[0].slices.first().sliceLocation, 8.0);

        // A reference outside the study applies no modality filter: the CT series joins.
        const auto outside = analysis::DceSeriesGrouper::groupSeriesInStudy(&database, "OTHER", "S0");
        QVERIFY(!outside.isValid());
        QCOMPARE(analysis::DceSeriesGrouper::groupSeriesInStudy(nullptr, "ST", "S0").errorMessage,
                 QStringLiteral("Нет подключения к базе данных"));

        // One series without times: ordered by series number, times count phases.
        db::Database untimed;
        QVERIFY(untimed.open(":memory:"));
        for (int k = 0; k < 3; ++k) {
            SeriesDef d = base;
            d.uid = QStringLiteral("S%1").arg(k);
            d.number = QString::number(3 - k);
            d.acquisition = constant(k == 1 ? -1.0 : 50.0 * k);
            addSeries(untimed, d);
        }
        const auto byNumber = analysis::DceSeriesGrouper::groupSeriesInStudy(&untimed, "ST", "S0");
        QVERIFY(byNumber.isValid());
        QVERIFY(byNumber.timeInPhaseNumbers);
        QCOMPARE(byNumber.phases[0].slices.first().filePath.left(6), QStringLiteral("/x/S2."));
        QCOMPARE(byNumber.phases[2].time, 2.0);
    }

    void dceSingleSeries()
    {
        auto rows = [](QList<int> indexes) {
            QList<db::InstanceRow> out;
            for (int i = 0; i < indexes.size(); ++i) {
                db::InstanceRow r;
                r.temporalPositionIndex = indexes[i];
                r.instanceNumber = i;
                out << r;
            }
            return out;
        };
        const auto s = analysis::DceSeriesGrouper::groupSingleSeries(rows({0, 1, 3, 3}));
        QVERIFY(s.isValid());
        QCOMPARE(s.phases.size(), 2);
        QCOMPARE(s.phases[0].slices.size(), 2);
        QCOMPARE(s.phases[1].phaseNumber, 3);
        QCOMPARE(s.phases[1].time, 2.0);
        QCOMPARE(analysis::DceSeriesGrouper::groupSingleSeries(rows({1, 1})).errorMessage,
                 QStringLiteral("Найдена только одна временная фаза — динамика недоступна"));
        QVERIFY(analysis::DceSeriesGrouper::groupSingleSeries(rows({1, 1})).phases.isEmpty());
        QVERIFY(analysis::DceSeriesGrouper::groupSingleSeries(rows({0, 0})).errorMessage.startsWith("У срезов"));
        QCOMPARE(analysis::DceSeriesGrouper::groupSingleSeries({}).errorMessage,
                 QStringLiteral("Пустая серия — нечего группировать"));

        // Locations within 0.01 keep instance order; 0.02 away sorts by location.
        QList<db::InstanceRow> same = rows({1, 1, 1});
        same[0].sliceLocation = 0.005;
        analysis::DceSeriesGrouper::sortSlicesByPosition(same);
        QCOMPARE(same[0].instanceNumber, qint64(0));
        same[1].sliceLocation = -0.02;
        analysis::DceSeriesGrouper::sortSlicesByPosition(same);
        QCOMPARE(same[0].instanceNumber, qint64(1));
    }

    void geometryLimits()
    {
        db::InstanceRow a, b;
        a.pixelSpacingX = a.pixelSpacingY = b.pixelSpacingX = 0.700;
        b.pixelSpacingY = 0.705;
        a.sliceThickness = 5.0;
        b.sliceThickness = 5.1;
        a.frameOfReferenceUid = "X";
        QVERIFY(analysis::DceSeriesGrouper::geometryMatches(a, b));
        b.pixelSpacingY = 0.72;
        QVERIFY(!analysis::CardiacSaxGrouper::geometryMatches(a, b));
        b.pixelSpacingY = 0.70;
        b.sliceThickness = 5.2;
        QVERIFY(!analysis::DceSeriesGrouper::geometryMatches(a, b));
        b.sliceThickness = 5.0;
        b.frameOfReferenceUid = "Y";
        QVERIFY(!analysis::DceSeriesGrouper::geometryMatches(a, b));
    }

    void cardiacStacks()
    {
        // Eight series of 25 phases at 80, 70, ... 10 mm: one stack ordered by location.
        db::Database database;
        QVERIFY(database.open(":memory:"));
        for (int k = 0; k < 8; ++k) {
            SeriesDef d;
            d.uid = QStringLiteral("SAX%1").arg(k);
            d.number = QString::number(20 + k);
            d.modality = "MR";
            d.count = 25;
            d.description = k == 0 ? "sax cine" : "";
            d.location = constant(80.0 - 10.0 * k);
            d.trigger = [](int i) { return 1000.0 - 40.0 * i; };
            addSeries(database, d);
        }
        SeriesDef tiny;
        tiny.uid = "TINY";
        tiny.number = "99";
        tiny.count = 2;
        addSeries(database, tiny);

        const auto stacks = analysis::CardiacSaxGrouper::findAllStacks(&database, "ST");
        QCOMPARE(stacks.size(), 1);
        const analysis::CardiacSaxStack& st = stacks[0].stack;
        QCOMPARE(st.slices.size(), 8);
        QCOMPARE(st.slices.first().sliceLocation, 10.0);
        QCOMPARE(st.slices.first().phases.size(), 25);
        QCOMPARE(st.slices.first().phases.first().triggerTimeMs, 40.0);
        QVERIFY(!st.phasesByInstanceNumber);
        QCOMPARE(stacks[0].label, QStringLiteral("8 срезов × 25 фаз — серии №27.. (\"sax cine\")"));
        QVERIFY(analysis::CardiacSaxGrouper::findAllStacks(nullptr, "ST").isEmpty());
    }

    void cardiacSingleSeries()
    {
        db::Database database;
        QVERIFY(database.open(":memory:"));
        SeriesDef one;
        one.uid = "ONE";
        one.number = "7";
        one.modality = "MR";
        one.count = 200; // 10 locations x 20 phases, 0.8 mm jitter inside a slice
        one.location = [](int i) { return 10.0 * (i % 10) + (i / 10 % 2 ? 0.8 : 0.0); };
        addSeries(database, one);
        const auto stacks = analysis::CardiacSaxGrouper::findAllStacks(&database, "ST");
        QCOMPARE(stacks.size(), 1);
        QCOMPARE(stacks[0].label, QStringLiteral("10 срезов × 20 фаз — одна серия №7 (\"без описания\")"));
        QVERIFY(stacks[0].stack.phasesByInstanceNumber);

        auto rowsAt = [](QList<double> locations, QList<double> triggers = {}) {
            QList<db::InstanceRow> out;
            for (int i = 0; i < locations.size(); ++i) {
                db::InstanceRow r;
                r.sliceLocation = locations[i];
                r.instanceNumber = i;
                r.triggerTimeMs = i < triggers.size() ? triggers[i] : -1.0;
                out << r;
            }
            return out;
        };
        QVERIFY(analysis::CardiacSaxGrouper::groupSingleSeries(rowsAt({10, 10.5, 10.9}))
                    .errorMessage.startsWith("Найден только один срез"));
        QCOMPARE(analysis::CardiacSaxGrouper::groupSingleSeries(rowsAt({10, 10, 20, 20, 20})).errorMessage,
                 QStringLiteral("На срез приходится всего 2 кадр(ов) — это не похоже на cine (обычно 15-30 фаз за "
                                "сердечный цикл). Похоже, это не кардио-cine, а обычная многосрезовая серия."));
        QList<db::InstanceRow> phases = rowsAt({0, 0, 0}, {400, -1, 100});
        QVERIFY(analysis::CardiacSaxGrouper::sortPhasesByTrigger(phases));
        QCOMPARE(phases[0].triggerTimeMs, 100.0);
        QCOMPARE(phases[2].triggerTimeMs, -1.0);
        QVERIFY(analysis::CardiacSaxGrouper::sameSliceLocation(10.0, 11.0));
        QVERIFY(!analysis::CardiacSaxGrouper::sameSliceLocation(10.0, 11.2));
    }
};

QW_TEST_CLASS(GroupingTest)
#include "tst_grouping.moc"
