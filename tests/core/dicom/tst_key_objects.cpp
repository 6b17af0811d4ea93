// Key object selections: ours read back and pass DCMTK and dicom3tools; one written by another
// tool reads right.
#include "ReadingStudy.h"
#include "support/TestMain.h"

#include "dicom/ReadingObjectFiles.h"

#include <QJsonArray>
#include <QTest>

using namespace dicom::reading;
using readingtest::ReadingStudy;
using readingtest::runTool;

class KeyObjectsTest : public QObject {
    Q_OBJECT

    ReadingStudy study;

private slots:
    // Default and chosen titles, with and without a description, slices and frames.
    void readsBackAndToolsAcceptIt()
    {
        struct Case {
            const char* name;
            Code title;
            QString description;
            QList<ImageRef> images;
        };
        const Case cases[] = {
            {"default title", Code{}, QString(), {study.image(0), study.image(2)}},
            {"chosen title, frames",
             Code{QStringLiteral("113001"), QStringLiteral("DCM"), QStringLiteral("Rejected for Quality Reasons")},
             QStringLiteral("Артефакт движения на срезах 2 и 4"),
             {study.frame(2), study.frame(4), study.image(1)}},
        };
        int n = 0;
        for (const Case& c : cases) {
            KeyObjectSelection selection;
            selection.title = c.title;
            selection.description = c.description;
            selection.images = c.images;
            const NewObject object = study.newObject(60 + n);
            const QString path = study.path(QStringLiteral("ko%1.dcm").arg(n++));
            QString error;
            dicom::DicomFileSummary summary;
            QVERIFY2(writeKeyObjectSelection(selection, object, path, &error, &summary), qPrintable(error));
            const QStringList differences = readingtest::summaryDifferences(summary, path);
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));

            KeyObjectSelection read;
            QStringList problems;
            QVERIFY2(readKeyObjectSelection(path, &read, &problems, &error), qPrintable(error));
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            const Code title = c.title.isEmpty() ? codes::ofInterest() : c.title;
            QVERIFY2(read.title.sameAs(title) && read.title.meaning == title.meaning, c.name);
            QCOMPARE(read.description, c.description);
            QCOMPARE(read.images, c.images);
            for (int i = 0; i < c.images.size(); ++i) {
                QCOMPARE(read.images.at(i).seriesInstanceUid, c.images.at(i).seriesInstanceUid);
                QCOMPARE(read.images.at(i).sopClassUid, c.images.at(i).sopClassUid);
            }
            QCOMPARE(read.header.modality, QStringLiteral("KO"));
            QCOMPARE(read.header.sopInstanceUid, object.sopInstanceUid);
            QCOMPARE(read.header.contentDateTime, object.contentDateTime);
            QCOMPARE(read.header.label, title.meaning);

            const auto dump = runTool(QStringLiteral("dsrdump"), {path});
            QVERIFY2(dump.exitCode == 0 && !(dump.out + dump.err).toLower().contains("error"),
                     (dump.out + dump.err).constData());
            const auto xml = runTool(QStringLiteral("dsr2xml"), {path});
            QVERIFY2(xml.exitCode == 0 && !xml.err.toLower().contains("error"), xml.err.constData());
            QVERIFY2(xml.out.contains(title.meaning.toUtf8()), c.name);
            QVERIFY2(xml.out.contains(c.images.last().sopInstanceUid.toLatin1()), c.name);
            const QStringList errors = readingtest::dciodvfyErrors(path);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

            // The tree reader shows it too: title, then description and images.
            SrDocument doc;
            QVERIFY2(readSrDocument(path, &doc, &error), qPrintable(error));
            QCOMPARE(doc.title, title.meaning);
            QCOMPARE(doc.root.children.size(), c.images.size() + (c.description.isEmpty() ? 0 : 1));
            const ImageRef& last = c.images.last();
            const QString expected = last.frame > 0
                                         ? QStringLiteral("изображение %1 кадр %2").arg(last.sopInstanceUid).arg(last.frame)
                                         : QStringLiteral("изображение %1").arg(last.sopInstanceUid);
            QCOMPARE(doc.root.children.last().value, expected);
        }
        KeyObjectSelection empty;
        QString error;
        QVERIFY(!writeKeyObjectSelection(empty, study.newObject(70), study.path(QStringLiteral("empty.dcm")), &error));
        QVERIFY(!error.isEmpty());
    }

    void readsOtherToolsSelection()
    {
        const QString path = study.path(QStringLiteral("other-ko.dcm"));
        QString why;
        const QJsonObject wrote =
            readingtest::runReference({QStringLiteral("write-ko"), path, study.series.files.at(2)}, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        KeyObjectSelection read;
        QStringList problems;
        QString error;
        QVERIFY2(readKeyObjectSelection(path, &read, &problems, &error), qPrintable(error));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(read.title.value, wrote.value(QStringLiteral("title")).toString());
        QCOMPARE(read.description, wrote.value(QStringLiteral("description")).toString());
        const QJsonArray images = wrote.value(QStringLiteral("images")).toArray();
        QCOMPARE(read.images.size(), images.size());
        for (int i = 0; i < images.size(); ++i) {
            QCOMPARE(read.images.at(i).sopInstanceUid, images.at(i).toArray().at(0).toString());
            QCOMPARE(read.images.at(i).frame, images.at(i).toArray().at(1).toInt());
            QCOMPARE(read.images.at(i).seriesInstanceUid, wrote.value(QStringLiteral("series")).toString());
        }
        // A CT image is not a key object selection.
        QVERIFY(!readKeyObjectSelection(study.series.files.first(), &read, &problems, &error));
        QVERIFY(error.contains(study.series.files.first()));
    }

    // Another tool's selections under each kind of title: images picked for reading, rejection
    // notes (with the reason a modifier gives), and lists that are neither.
    void titlesSayWhatTheImagesAre_data()
    {
        QTest::addColumn<QStringList>("title"); // code and meaning, then the modifier's
        QTest::addColumn<int>("purpose");
        QTest::addColumn<QString>("mark");
        const int key = int(SelectionPurpose::KeyImages), rejection = int(SelectionPurpose::Rejection),
                  other = int(SelectionPurpose::Other);
        QTest::newRow("of interest") << QStringList{"113000", "Of Interest"} << key << QString();
        QTest::newRow("best in set") << QStringList{} << key << QString();
        QTest::newRow("for teaching") << QStringList{"113004", "For Teaching"} << key << QString();
        QTest::newRow("quality") << QStringList{"113001", "Rejected for Quality Reasons", "111210", "Motion blur"}
                                 << rejection << QStringLiteral("Отклонено: низкое качество (Motion blur)");
        QTest::newRow("patient safety") << QStringList{"113037", "Rejected for Patient Safety Reasons"} << rejection
                                        << QStringLiteral("Отклонено: угроза безопасности пациента");
        QTest::newRow("worklist") << QStringList{"113038", "Incorrect Modality Worklist Entry"} << rejection
                                  << QStringLiteral("Отклонено: ошибка в рабочем списке");
        QTest::newRow("retention") << QStringList{"113039", "Data Retention Policy Expired"} << rejection
                                   << QStringLiteral("Отклонено: истёк срок хранения");
        QTest::newRow("manifest") << QStringList{"113030", "Manifest"} << other << QString();
    }

    void titlesSayWhatTheImagesAre()
    {
        QFETCH(QStringList, title);
        QFETCH(int, purpose);
        QFETCH(QString, mark);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString path = study.path(QStringLiteral("titled-%1.dcm").arg(tag));
        QString why;
        const QJsonObject wrote =
            readingtest::runReference(QStringList{QStringLiteral("write-ko"), path, study.series.files.at(1)} + title, &why);
        QVERIFY2(!wrote.isEmpty(), qPrintable(why));
        KeyObjectSelection read;
        QStringList problems;
        QString error;
        QVERIFY2(readKeyObjectSelection(path, &read, &problems, &error), qPrintable(error));
        QCOMPARE(read.title.value, wrote.value(QStringLiteral("title")).toString());
        QCOMPARE(read.titleModifier.value, title.value(2));
        QCOMPARE(int(purposeOf(read.title)), purpose);
        QCOMPARE(rejectionText(read), mark);
    }
};

QW_TEST_CLASS(KeyObjectsTest)
#include "tst_key_objects.moc"
