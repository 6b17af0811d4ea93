// Choosing the prior a study is read against: only the same patient, only earlier, the most
// relevant and latest first, the current study, repeated UIDs and unrelated studies left out; the
// region told by Body Part Examined or by the descriptions, the modality by its family.
#include "support/TestMain.h"

#include "dicom/PriorRelevance.h"
#include "dicom/PriorSelection.h"

#include <QTest>

using namespace dicom::hanging;

namespace {

// "uid|patient id|name|birth|date|time|modalities|body part|study description|series descriptions
// joined by ';'"
StudyCandidate study(const QString& line)
{
    const QStringList f = line.split(QLatin1Char('|'));
    StudyCandidate s;
    s.studyUid = f.value(0);
    s.patientId = f.value(1);
    s.patientName = f.value(2);
    s.birthDate = f.value(3);
    s.studyDate = f.value(4);
    s.studyTime = f.value(5);
    s.modalities = f.value(6).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    s.bodyPart = f.value(7);
    s.description = f.value(8);
    s.seriesDescriptions = f.value(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return s;
}

const char kCurrent[] = "cur|P1|IVANOV^IVAN|19600101|20240510|101500|CT|CHEST";

} // namespace

class HangingPriorsTest : public QObject {
    Q_OBJECT
private slots:
    void choosePrior_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("options"); // "name", "birth", "other" joined by ","
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("reason");
        const QString cur = QString::fromLatin1(kCurrent);
        QTest::newRow("other Patient ID, same name and birth: never")
            << cur << QStringList{"a|P2|IVANOV^IVAN|19600101|20230101|0900|CT|CHEST"} << "" << -1
            << "Других исследований пациента нет";
        QTest::newRow("other Patient ID when allowed, same person")
            << cur << QStringList{"a|P2|Ivanov^Ivan^^^|19600101|20230101|0900|CT|CHEST"} << "other" << 0 << "";
        QTest::newRow("other Patient ID when allowed, other birth date")
            << cur << QStringList{"a|P2|IVANOV^IVAN|19610101|20230101|0900|CT|CHEST"} << "other" << -1
            << "Других исследований пациента нет";
        QTest::newRow("same ID, name required and different")
            << cur << QStringList{"a|P1|PETROV^PETR|19600101|20230101|0900|CT|CHEST"} << "name" << -1
            << "Других исследований пациента нет";
        QTest::newRow("same ID, name not required")
            << cur << QStringList{"a|P1|PETROV^PETR|19600101|20230101|0900|CT|CHEST"} << "" << 0 << "";
        QTest::newRow("same ID, birth date required and same")
            << cur << QStringList{"a|P1|IVANOV^IVAN|1960.01.01|20230101|0900|CT|CHEST"} << "name,birth" << 0 << "";
        QTest::newRow("equal date and time")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20240510|101500|CT|CHEST"} << "" << -1
            << "Более ранних исследований пациента нет";
        QTest::newRow("same day, earlier time")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20240510|0930|CT|CHEST"} << "" << 0 << "";
        QTest::newRow("same day, no time")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20240510||CT|CHEST"} << "" << -1
            << "Более ранних исследований пациента нет";
        QTest::newRow("later study")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20250101|0900|CT|CHEST"} << "" << -1
            << "Более ранних исследований пациента нет";
        QTest::newRow("the current study from another source")
            << cur << QStringList{"cur|P1|IVANOV^IVAN|19600101|20200101|0900|CT|CHEST"} << "" << -1
            << "Других исследований пациента нет";
        QTest::newRow("duplicates: the first listed stands")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20200101|0900|CT|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20210101|0900|CT|CHEST",
                           "a|P1|IVANOV^IVAN|19600101|20220101|0900|CT|CHEST"}
            << "" << 1 << "";
        QTest::newRow("same modality and body part before a later one")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20200101|0900|CT|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20230101|0900|CT|ABDOMEN",
                           "c|P1|IVANOV^IVAN|19600101|20240101|0900|MR|CHEST"}
            << "" << 0 << "";
        QTest::newRow("same region in another modality; the same modality elsewhere never")
            << cur
            << QStringList{"c|P1|IVANOV^IVAN|19600101|20240101|0900|MR\\SR|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20200101|0900|SR\\CT|ABDOMEN"}
            << "" << 0 << "";
        QTest::newRow("same modality, region unknown, before another modality of the region")
            << cur
            << QStringList{"c|P1|IVANOV^IVAN|19600101|20240101|0900|MR|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20200101|0900|CT||Fixture study"}
            << "" << 1 << "";
        // An unrelated study is no prior at all, however recent.
        QTest::newRow("unrelated: another region and modality")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|MR|HEAD"} << "" << -1
            << "Более ранние исследования пациента — другой области или модальности";
        QTest::newRow("unrelated: the same modality, another region")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|CT|ABDOMEN|КТ брюшной полости"} << ""
            << -1 << "Более ранние исследования пациента — другой области или модальности";
        QTest::newRow("unrelated: another family, no region told")
            << cur << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|US||Fixture study"} << "" << -1
            << "Более ранние исследования пациента — другой области или модальности";
        // The region from the descriptions when Body Part Examined is missing, on either side.
        QTest::newRow("descriptions: CT THORAX before a later CT ABDOMEN")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230601|0900|CT||CT ABDOMEN W CONTRAST",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|CT||CT THORAX"}
            << "" << 1 << "";
        QTest::newRow("descriptions: КТ ОГК before a later КТ брюшной полости")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230601|0900|CT||КТ брюшной полости",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|CT||КТ ОГК"}
            << "" << 1 << "";
        QTest::newRow("descriptions: series named, study not")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230601|0900|CT||Исследование|Брюшная полость 1.25 мм",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|CT||Исследование|Грудная клетка 1.25 мм;Лёгкие"}
            << "" << 1 << "";
        QTest::newRow("descriptions: the thoracic spine is no chest")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230601|0900|CT||КТ грудного отдела позвоночника",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|CT||CT CHEST LOW DOSE"}
            << "" << 1 << "";
        QTest::newRow("descriptions: the current study's own")
            << "cur|P1|IVANOV^IVAN|19600101|20240510|101500|MR||МРТ головного мозга"
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230601|0900|MR|KNEE",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|MR|BRAIN"}
            << "" << 1 << "";
        // One family of modalities: chest films, PET-CT and CT.
        QTest::newRow("families: DX current, CR prior")
            << "cur|P1|IVANOV^IVAN|19600101|20240510|101500|DX|CHEST"
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20220101|0900|CR|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20230601|0900|CT|ABDOMEN"}
            << "" << 0 << "";
        QTest::newRow("families: PET current, CT before MR of the region")
            << "cur|P1|IVANOV^IVAN|19600101|20240510|101500|PT|CHEST"
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20220101|0900|CT|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20230601|0900|MR|CHEST"}
            << "" << 0 << "";
        // A study whose first object is a key-object note or a report says nothing yet.
        QTest::newRow("current holds no image yet")
            << "cur|P1|IVANOV^IVAN|19600101|20240510|101500|KO\\SR|"
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|CT|ABDOMEN"} << "" << -1
            << "В исследовании пока нет снимков: предыдущее не подбирается";
        QTest::newRow("latest of equals")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20200101|0900|CT|chest",
                           "b|P1|IVANOV^IVAN|19600101|20220101|0900|CT|Chest",
                           "c|P1|IVANOV^IVAN|19600101|20210101|0900|CT|CHEST"}
            << "" << 1 << "";
        QTest::newRow("reports alone are no prior")
            << cur
            << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|SR|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20200101|0900||"}
            << "" << 1 << "";
        QTest::newRow("no Patient ID")
            << "cur||IVANOV^IVAN|19600101|20240510|101500|CT|CHEST"
            << QStringList{"a||IVANOV^IVAN|19600101|20230101|0900|CT|CHEST"} << "" << -1
            << "У исследования нет ID пациента: предыдущее не подбирается";
        QTest::newRow("no date") << "cur|P1|IVANOV^IVAN|19600101|||CT|CHEST"
                                 << QStringList{"a|P1|IVANOV^IVAN|19600101|20230101|0900|CT|CHEST"} << "" << -1
                                 << "У исследования нет даты: предыдущее не подбирается";
    }
    void choosePrior()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, candidates);
        QFETCH(QString, options);
        QFETCH(int, chosen);
        QFETCH(QString, reason);
        QList<StudyCandidate> list;
        for (const QString& c : candidates)
            list.append(study(c));
        PriorOptions o;
        o.requireSameName = options.contains(QStringLiteral("name"));
        o.requireSameBirthDate = options.contains(QStringLiteral("birth"));
        o.allowOtherPatientId = options.contains(QStringLiteral("other"));
        const PriorChoice got = dicom::hanging::choosePrior(study(current), list, o);
        QCOMPARE(got.index, chosen);
        QCOMPARE(got.reason, reason);
    }

    void severalPriors()
    {
        const QList<StudyCandidate> list = {study("a|P1|IVANOV^IVAN|19600101|20200101|0900|CT|CHEST"),
                                            study("b|P1|IVANOV^IVAN|19600101|20230101|0900|MR|HEAD"),
                                            study("c|P1|IVANOV^IVAN|19600101|20220101|0900|CT|CHEST"),
                                            study("d|P1|IVANOV^IVAN|19600101|20230301|0900|CR|CHEST")};
        const QList<PriorChoice> got = choosePriors(study(QString::fromLatin1(kCurrent)), list, {}, 4);
        QCOMPARE(got.size(), 4);
        // The head MR is never laid beside a chest CT, not even as the last prior.
        QCOMPARE((QList<int>{got[0].index, got[1].index, got[2].index, got[3].index}), (QList<int>{2, 0, 3, -1}));
        QCOMPARE((QList<int>{got[0].relevance, got[2].relevance}), (QList<int>{0, 2}));
        QCOMPARE(got[0].grounds, QStringLiteral("та же область (грудная клетка), та же модальность"));
        QCOMPARE(got[3].reason, QStringLiteral("Нет предыдущего исследования № 4"));
    }

    // The region a code or a description names, Latin or Russian, with the words that only look
    // like another region's.
    void regions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("regions");
        QTest::newRow("code") << "CHEST" << "грудная клетка";
        QTest::newRow("combined code") << "CHESTABDPELVIS" << "грудная клетка, брюшная полость, малый таз";
        QTest::newRow("whole body") << "WHOLEBODY" << "всё тело";
        QTest::newRow("Latin description") << "CT Thorax w/o contrast" << "грудная клетка";
        QTest::newRow("ОГК") << "Рентгенография ОГК" << "грудная клетка";
        QTest::newRow("Ё") << "КТ лёгких" << "грудная клетка";
        QTest::newRow("abdomen and pelvis") << "МСКТ органов брюшной полости и малого таза"
                                            << "брюшная полость, малый таз";
        QTest::newRow("thoracic spine") << "МРТ грудного отдела позвоночника" << "позвоночник";
        QTest::newRow("thoracic spine, Latin") << "MRI thoracic spine" << "позвоночник";
        QTest::newRow("hip, not pelvis alone") << "Рентгенография тазобедренного сустава" << "малый таз, нижняя конечность";
        QTest::newRow("femoral neck") << "КТ шейки бедра" << "нижняя конечность";
        QTest::newRow("brain") << "МРТ головного мозга" << "голова";
        QTest::newRow("spin echo is no spine") << "T1 SPIN ECHO" << "";
        QTest::newRow("limbic is no limb") << "LIMBIC SYSTEM" << "";
        QTest::newRow("nothing told") << "Fixture study" << "";
    }
    void regions()
    {
        QFETCH(QString, text);
        QFETCH(QString, regions);
        QCOMPARE(regionNames(regionsOfText(text)), regions);
    }

    // What the status line says of the chosen prior, by the rule that matched.
    void grounds_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("grounds");
        const QString cur = QString::fromLatin1(kCurrent);
        QTest::newRow("same region and modality") << cur << "a|P1|||20200101||CT||КТ ОГК" << 0
                                                  << "та же область (грудная клетка), та же модальность";
        QTest::newRow("related modality") << "cur|P1|||20240101||DX|CHEST" << "a|P1|||20200101||CR|THORAX" << 0
                                          << "та же область (грудная клетка), родственная модальность (DX и CR)";
        QTest::newRow("region unknown") << cur << "a|P1|||20200101||CT\\SR||Fixture" << 1
                                        << "та же модальность, область не указана";
        QTest::newRow("no modality listed") << cur << "a|P1|||20200101|||CHEST" << 1
                                            << "та же область (грудная клетка), модальность не указана";
        QTest::newRow("another modality") << cur << "a|P1|||20200101||MR|CHEST" << 2
                                          << "та же область (грудная клетка), другая модальность (MR)";
        QTest::newRow("another region") << cur << "a|P1|||20200101||CT|HEAD" << -1 << "";
    }
    void grounds()
    {
        QFETCH(QString, current);
        QFETCH(QString, earlier);
        QFETCH(int, rank);
        QFETCH(QString, grounds);
        const Relevance r = relevanceOf(study(current), study(earlier));
        QCOMPARE(r.rank, rank);
        QCOMPARE(r.grounds, grounds);
    }
};

QW_TEST_CLASS(HangingPriorsTest)
#include "tst_hanging_priors.moc"
