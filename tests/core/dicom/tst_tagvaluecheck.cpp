#include "support/TestMain.h"

#include "dicom/TagValueCheck.h"

#include <QTest>

class TestTagValueCheck : public QObject {
    Q_OBJECT

private slots:
    void values_data()
    {
        QTest::addColumn<QString>("vr");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("PN cyrillic") << "PN" << QStringLiteral("ИВАНОВ^ИВАН") << true;
        QTest::newRow("PN group over 64") << "PN" << QString(65, QLatin1Char('a')) << false;
        QTest::newRow("PN line feed") << "PN" << QStringLiteral("A\nB") << false;
        QTest::newRow("LO 64") << "LO" << QString(64, QLatin1Char('x')) << true;
        QTest::newRow("LO 65") << "LO" << QString(65, QLatin1Char('x')) << false;
        QTest::newRow("LO two values") << "LO" << QStringLiteral("a\\b") << true;
        QTest::newRow("SH 17") << "SH" << QString(17, QLatin1Char('x')) << false;
        QTest::newRow("LT with line breaks and backslash") << "LT" << QStringLiteral("a\r\nb\\c") << true;
        QTest::newRow("ST over 1024") << "ST" << QString(1025, QLatin1Char('x')) << false;
        QTest::newRow("DA") << "DA" << QStringLiteral("20240115") << true;
        QTest::newRow("DA month 13") << "DA" << QStringLiteral("20241315") << false;
        QTest::newRow("DA with dashes") << "DA" << QStringLiteral("2024-01-15") << false;
        QTest::newRow("TM") << "TM" << QStringLiteral("101500.25") << true;
        QTest::newRow("TM hour 25") << "TM" << QStringLiteral("251500") << false;
        QTest::newRow("UI") << "UI" << QStringLiteral("1.2.840.10008.1.2") << true;
        QTest::newRow("UI letters") << "UI" << QStringLiteral("1.2.abc") << false;
        QTest::newRow("UI 65") << "UI" << QStringLiteral("1.") + QString(63, QLatin1Char('2')) << false;
        QTest::newRow("CS lower case") << "CS" << QStringLiteral("ct") << false;
        QTest::newRow("CS") << "CS" << QStringLiteral("ORIGINAL\\PRIMARY") << true;
        QTest::newRow("AS") << "AS" << QStringLiteral("045Y") << true;
        QTest::newRow("AS words") << "AS" << QStringLiteral("45 years") << false;
        QTest::newRow("IS") << "IS" << QStringLiteral("-12") << true;
        QTest::newRow("IS fraction") << "IS" << QStringLiteral("1.5") << false;
        QTest::newRow("DS") << "DS" << QStringLiteral("-1.5e3\\2") << true;
        QTest::newRow("DS word") << "DS" << QStringLiteral("abc") << false;
        QTest::newRow("empty value") << "LO" << QString() << true;
        QTest::newRow("binary VR") << "OB" << QStringLiteral("00") << false;
    }
    void values()
    {
        QFETCH(QString, vr);
        QFETCH(QString, value);
        QString error;
        QTEST(dicom::isValidTextValue(vr, value, &error), "valid");
        QFETCH(bool, valid);
        QCOMPARE(error.isEmpty(), valid);
    }
};

QW_TEST_CLASS(TestTagValueCheck)
#include "tst_tagvaluecheck.moc"
