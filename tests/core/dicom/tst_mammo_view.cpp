#include "support/Mammograms.h"
#include "support/TestMain.h"

#include "dicom/MammoView.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Side and view of mammograms written by pydicom, read from their codes and never from their
// descriptions.
class MammoViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    void viewsFromTheDataSet_data()
    {
        QTest::addColumn<QJsonObject>("plan");
        QTest::addColumn<QString>("corner");
        QTest::newRow("SCT cranio-caudal")
            << QJsonObject{{"view", "CC"}, {"laterality", "R"}} << QStringLiteral("R CC\nДля представления");
        QTest::newRow("SCT exaggerated laterally")
            << QJsonObject{{"view", "XCCL"}, {"laterality", "L"}} << QStringLiteral("L XCCL\nДля представления");
        // Older devices write the SNOMED RT form; an implant is named.
        QTest::newRow("SRT oblique, implant")
            << QJsonObject{{"viewCode", QJsonArray{"R-10226", "SRT", "medio-lateral oblique"}}, {"laterality", "L"},
                           {"implant", "YES"}}
            << QStringLiteral("L MLO\nДля представления  ·  Имплант");
        QTest::newRow("implant NO") << QJsonObject{{"view", "LM"}, {"laterality", "R"}, {"implant", "NO"}}
                                    << QStringLiteral("R LM\nДля представления");
        // The series' Laterality stands in for a missing Image Laterality, never over one.
        QTest::newRow("series laterality")
            << QJsonObject{{"view", "ML"}, {"seriesLaterality", "L"}} << QStringLiteral("L ML\nДля представления");
        QTest::newRow("image laterality first")
            << QJsonObject{{"view", "ML"}, {"laterality", "R"}, {"seriesLaterality", "L"}}
            << QStringLiteral("R ML\nДля представления");
        // A description that reads like a view is not one.
        QTest::newRow("description only")
            << QJsonObject{{"description", "L MLO"}, {"laterality", "R"}, {"intent", "FOR PROCESSING"}}
            << QStringLiteral("R\nДля обработки");
        // A code from another scheme, or one that is not a view, names no view.
        QTest::newRow("CC value under another scheme")
            << QJsonObject{{"viewCode", QJsonArray{"399162004", "99LOCAL", "cranio-caudal"}}, {"laterality", "R"}}
            << QStringLiteral("R\nДля представления");
    }

    void viewsFromTheDataSet()
    {
        QFETCH(QJsonObject, plan);
        QFETCH(QString, corner);
        QString error;
        const QString path = mammograms::write(tmp.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".dcm"),
                                               plan, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        dicom::MammoView view;
        QVERIFY2(dicom::MammoView::read(path, &view, &error), qPrintable(error));
        QCOMPARE(view.cornerText(), corner);
    }

    void patientOrientationAndFailure()
    {
        QString error;
        const QString path = mammograms::write(tmp.filePath("orientation.dcm"),
                                               {{"view", "CC"}, {"laterality", "L"}, {"orientation", QJsonArray{"A", "R"}}},
                                               &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        dicom::MammoView view;
        QVERIFY(dicom::MammoView::read(path, &view, &error));
        QCOMPARE(view.patientOrientation, QStringList({"A", "R"}));
        QVERIFY(!dicom::MammoView::read(tmp.filePath("missing.dcm"), &view, &error));
        QVERIFY(!error.isEmpty());
    }
};

QW_TEST_CLASS(MammoViewTest)
#include "tst_mammo_view.moc"
