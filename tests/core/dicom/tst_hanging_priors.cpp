// Choosing the prior a study is read against: only the same patient, only earlier, the most
// relevant and latest first, the current study and repeated UIDs left out.
#include "support/TestMain.h"

#include "dicom/PriorSelection.h"

#include <QTest>

using namespace dicom::hanging;

namespace {

// "uid|patient id|name|birth|date|time|modalities|body part"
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
        QTest::newRow("same modality before any")
            << cur
            << QStringList{"c|P1|IVANOV^IVAN|19600101|20240101|0900|MR\\SR|CHEST",
                           "b|P1|IVANOV^IVAN|19600101|20200101|0900|SR\\CT|ABDOMEN"}
            << "" << 1 << "";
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
                                            study("c|P1|IVANOV^IVAN|19600101|20220101|0900|CT|CHEST")};
        const QList<PriorChoice> got = choosePriors(study(QString::fromLatin1(kCurrent)), list, {}, 4);
        QCOMPARE(got.size(), 4);
        QCOMPARE((QList<int>{got[0].index, got[1].index, got[2].index, got[3].index}), (QList<int>{2, 0, 1, -1}));
        QCOMPARE((QList<int>{got[0].relevance, got[2].relevance}), (QList<int>{0, 2}));
        QCOMPARE(got[3].reason, QStringLiteral("Нет предыдущего исследования № 4"));
    }
};

QW_TEST_CLASS(HangingPriorsTest)
#include "tst_hanging_priors.moc"
