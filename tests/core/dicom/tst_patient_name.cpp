#include "support/TestMain.h"

#include "dicom/PatientName.h"

#include <QTest>

class TestPatientName : public QObject {
    Q_OBJECT

private slots:
    void shownAsRead_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one component") << QStringLiteral("ANONYMOUS") << QStringLiteral("ANONYMOUS");
        QTest::newRow("three components") << QStringLiteral("IVANOV^IVAN^IVANOVICH")
                                          << QStringLiteral("IVANOV IVAN IVANOVICH");
        QTest::newRow("empty middle") << QStringLiteral("DOE^^JOHN") << QStringLiteral("DOE JOHN");
        QTest::newRow("trailing carets") << QStringLiteral("TEST^PATIENT^^^") << QStringLiteral("TEST PATIENT");
        QTest::newRow("padded components") << QStringLiteral(" DOE ^ JOHN ") << QStringLiteral("DOE JOHN");
        QTest::newRow("spaces inside a component kept") << QStringLiteral("Иванов  И.И.")
                                                        << QStringLiteral("Иванов  И.И.");
        QTest::newRow("cyrillic") << QStringLiteral("ИВАНОВ^ИВАН") << QStringLiteral("ИВАНОВ ИВАН");
        QTest::newRow("ideographic groups") << QStringLiteral("Yamada^Tarou=山田^太郎=やまだ^たろう")
                                            << QStringLiteral("Yamada Tarou");
        QTest::newRow("ideographic only") << QStringLiteral("=山田^太郎=やまだ^たろう") << QStringLiteral("山田 太郎");
        QTest::newRow("phonetic only") << QStringLiteral("^^=^=やまだ^たろう") << QStringLiteral("やまだ たろう");
        QTest::newRow("two values") << QStringLiteral("DOE^JOHN\\^^\\ROE^JANE") << QStringLiteral("DOE JOHN, ROE JANE");
        QTest::newRow("empty") << QString() << QStringLiteral("(без имени)");
        QTest::newRow("carets and groups only") << QStringLiteral(" ^^=^ ") << QStringLiteral("(без имени)");
    }

    void shownAsRead()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // The placeholder stands only for a name with nothing to show.
        QCOMPARE(dicom::formatPatientName(stored, QStringLiteral("(без имени)")), shown);
    }
};

QW_TEST_CLASS(TestPatientName)
#include "tst_patient_name.moc"
