// Dates and times of files as people read them: DICOM and ACR-NEMA forms, and values that are
// neither, which are shown whole.
#include "support/TestMain.h"

#include "dicom/DateTimeText.h"

#include <QTest>

class DateTimeTextTest : public QObject {
    Q_OBJECT
private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown"); // "dd.MM.yyyy HH:mm"
        QTest::newRow("DICOM") << "19970424" << "143045.123456" << "24.04.1997 14:30";
        QTest::newRow("DICOM, hours and minutes") << "19970424" << "1430" << "24.04.1997 14:30";
        QTest::newRow("ACR-NEMA") << "1997.04.24" << "14:30:45" << "24.04.1997 14:30";
        QTest::newRow("ACR-NEMA with fraction") << "1997.04.24" << "14:30:45.5" << "24.04.1997 14:30";
        QTest::newRow("padded") << " 19970424 " << "143045 " << "24.04.1997 14:30";
        QTest::newRow("impossible date, odd time") << "19971340" << "14::0:4:" << "19971340 14::0:4:";
        QTest::newRow("other forms") << "24/04/1997" << "2:30 pm" << "24/04/1997 2:30 pm";
        QTest::newRow("impossible time") << "19970424" << "256199" << "24.04.1997 256199";
        QTest::newRow("empty") << "" << "" << " ";
    }
    void texts()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, shown);
        QCOMPARE(dicom::dateText(date, QStringLiteral("dd.MM.yyyy")) + QLatin1Char(' ')
                     + dicom::timeText(time, QStringLiteral("HH:mm")),
                 shown);
        QCOMPARE(dicom::parseDate(date).isValid(), shown.startsWith(QStringLiteral("24.04.1997")));
    }
};

QW_TEST_CLASS(DateTimeTextTest)
#include "tst_datetime_text.moc"
