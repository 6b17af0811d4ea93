// Waveforms and encapsulated documents read from files other tools wrote: pydicom's real ECG
// value for value as pydicom decodes it, generated signals of known amplitude in 8 and 16 bits
// and in several units, annotations, and refusals of counts that overrun the data; PDF and CDA
// documents wrapped by DCMTK, the CDA as plain text.
#include "support/MediaObjects.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/EncapsulatedDocumentFile.h"
#include "dicom/WaveformFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using dicom::WaveformDocument;

namespace {

// Value of a channel at a time, in its shown units.
double valueAt(const dicom::WaveformGroup& g, int channel, double seconds)
{
    return g.channels[channel].values[int(std::lround(seconds * g.samplingFrequency))];
}

} // namespace

class TestWaveformFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::initTestEnvironment(); }

    // pydicom's own ECG: both groups, the lead labels from the source codes, and every channel's
    // values as pydicom's multiplex_array gives them (microvolts there, millivolts here).
    void realEcgAsPydicomReadsIt()
    {
        const QString path = testsupport::pydicomTestFile(QStringLiteral("waveform_ecg.dcm"));
        if (!QFile::exists(path))
            QSKIP("python3-pydicom's waveform_ecg.dcm is not installed");
        const WaveformDocument doc = dicom::waveform::readFile(path);
        QVERIFY2(doc.ok, qPrintable(doc.error));
        QCOMPARE(doc.groups.size(), 2);
        QCOMPARE(doc.groups[0].label, QStringLiteral("RHYTHM"));
        QCOMPARE(doc.groups[0].sampleCount, 10000);
        QCOMPARE(doc.groups[0].samplingFrequency, 1000.0);
        QCOMPARE(doc.groups[1].sampleCount, 1200);
        QStringList labels;
        for (const dicom::WaveformChannel& ch : doc.groups[0].channels)
            labels << ch.label;
        QCOMPARE(labels, (QStringList{"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"}));
        QCOMPARE(doc.groups[0].channels[0].shownUnits, QStringLiteral("mV"));

        const QString script = QStringLiteral(
            "import json,sys,pydicom\n"
            "ds=pydicom.dcmread(sys.argv[1])\n"
            "out=[]\n"
            "for g in (0,1):\n"
            "  a=ds.waveform_array(g)\n"
            "  out.append([[float(a[s][c]) for c in range(a.shape[1])] for s in (0,1,517,a.shape[0]-1)])\n"
            "print(json.dumps(out))\n");
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        QVERIFY(py.waitForFinished(60000));
        QCOMPARE(py.exitCode(), 0);
        const QJsonArray groups = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
        QCOMPARE(groups.size(), 2);
        for (int g = 0; g < 2; ++g) {
            const dicom::WaveformGroup& group = doc.groups[g];
            const int samples[] = {0, 1, 517, group.sampleCount - 1};
            for (int k = 0; k < 4; ++k) {
                const QJsonArray row = groups[g].toArray()[k].toArray();
                QCOMPARE(row.size(), group.channels.size());
                for (int c = 0; c < row.size(); ++c)
                    QVERIFY2(std::abs(group.channels[c].values[samples[k]] - row[c].toDouble() / 1000.0) < 1e-4,
                             qPrintable(QStringLiteral("group %1 sample %2 channel %3").arg(g).arg(samples[k]).arg(c)));
            }
        }
    }

    void knownSignals_data()
    {
        QTest::addColumn<QString>("sopClass");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("units");
        QTest::addColumn<double>("sensitivity");
        QTest::addColumn<double>("baseline");
        QTest::addColumn<double>("scale"); // stored units per millivolt
        QTest::newRow("12-lead, 16 bits, µV") << "1.2.840.10008.5.1.4.1.1.9.1.1" << 16 << "uV" << 2.5 << 0.0 << 1000.0;
        QTest::newRow("general, 8 bits, µV") << "1.2.840.10008.5.1.4.1.1.9.1.2" << 8 << "uV" << 20.0 << 0.0 << 1000.0;
        QTest::newRow("general, 16 bits, mV, baseline") << "1.2.840.10008.5.1.4.1.1.9.1.2" << 16 << "mV" << 0.001 << 0.25 << 1.0;
        QTest::newRow("hemodynamic, 16 bits, µV") << "1.2.840.10008.5.1.4.1.1.9.2.1" << 16 << "uV" << 5.0 << 0.0 << 1000.0;
    }

    // Sines and R waves of known amplitude come back in millivolts at their times, within one
    // stored step; the annotations come back with their texts, channels and times.
    void knownSignals()
    {
        QFETCH(QString, sopClass);
        QFETCH(int, bits);
        QFETCH(QString, units);
        QFETCH(double, sensitivity);
        QFETCH(double, baseline);
        QFETCH(double, scale);
        QTemporaryDir dir;
        const QJsonArray channels{
            QJsonObject{{"code", "5.6.3-9-1"}, {"meaning", "Lead I"}, {"shape", "sine"}, {"amplitude", 1.0 * scale},
                        {"frequency", 1.0}, {"baseline", baseline}},
            QJsonObject{{"code", "2:62"}, {"scheme", "MDC"}, {"meaning", "aVR"}, {"shape", "beats"},
                        {"amplitude", 1.5 * scale}, {"frequency", 1.0}, {"baseline", baseline}},
            QJsonObject{{"code", "X-1"}, {"scheme", "99LOCAL"}, {"meaning", "Lead esophageal (local)"}, {"shape", "sine"},
                        {"amplitude", 0.5 * scale}, {"frequency", 2.0}, {"baseline", baseline}},
        };
        const QJsonObject plan{{"sopClass", sopClass}, {"bits", bits},        {"units", units},
                               {"sensitivity", sensitivity}, {"fs", 500},  {"seconds", 3},
                               {"channels", channels},       {"annotations", true}};
        QString error;
        const QString file = mediaobjects::writeWaveform(dir.filePath("w.dcm"), plan, &error);
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        const WaveformDocument doc = dicom::waveform::readFile(file);
        QVERIFY2(doc.ok, qPrintable(doc.error));
        QCOMPARE(doc.sopClassUid, sopClass);
        QCOMPARE(doc.groups.size(), 1);
        const dicom::WaveformGroup& g = doc.groups[0];
        QCOMPARE(g.bitsAllocated, bits);
        QCOMPARE(g.sampleCount, 1500);
        QCOMPARE(g.durationSeconds(), 3.0);
        QCOMPARE(g.channels[0].label, QStringLiteral("I"));
        QCOMPARE(g.channels[1].label, QStringLiteral("aVR"));
        QCOMPARE(g.channels[2].label, QStringLiteral("esophageal"));
        const double step = sensitivity / scale;
        const struct {
            int channel;
            double seconds;
            double mv;
        } points[] = {{0, 0.25, 1.0}, {0, 0.75, -1.0}, {0, 1.0, 0.0}, {1, 0.5, 1.5}, {1, 1.5, 1.5}, {1, 1.0, 0.0},
                      {2, 0.125, 0.5}, {2, 0.375, -0.5}};
        for (const auto& p : points)
            QVERIFY2(std::abs(valueAt(g, p.channel, p.seconds) - p.mv) <= step,
                     qPrintable(QStringLiteral("channel %1 at %2 s: %3 mV, expected %4")
                                    .arg(p.channel).arg(p.seconds).arg(valueAt(g, p.channel, p.seconds)).arg(p.mv)));
        QCOMPARE(doc.annotations.size(), 3);
        QCOMPARE(doc.annotations[0].text, QStringLiteral("Синусовый ритм"));
        QCOMPARE(doc.annotations[0].groupIndex, -1);
        QCOMPARE(doc.annotations[1].text, QStringLiteral("QRS Duration: 96 ms"));
        QCOMPARE(doc.annotations[2].text, QStringLiteral("R"));
        QCOMPARE(doc.annotations[2].groupIndex, 0);
        QCOMPARE(doc.annotations[2].channels, QVector<int>{1});
        QCOMPARE(doc.annotations[2].rangeType, QStringLiteral("POINT"));
        QCOMPARE(doc.annotations[2].timesMs, QVector<double>{500.0});
    }

    // A pressure channel stays in its own units.
    void pressureKeepsItsUnits()
    {
        QTemporaryDir dir;
        const QJsonArray channels{QJsonObject{{"code", "2:80"}, {"meaning", "Arterial pressure"}, {"label", "ART"},
                                              {"shape", "sine"}, {"amplitude", 120.0}, {"units", "mm[Hg]"},
                                              {"sensitivity", 0.1}}};
        QString error;
        const QString file = mediaobjects::writeWaveform(
            dir.filePath("hd.dcm"),
            {{"sopClass", "1.2.840.10008.5.1.4.1.1.9.2.1"}, {"modality", "HD"}, {"channels", channels}}, &error);
        QVERIFY2(!file.isEmpty(), qPrintable(error));
        const WaveformDocument doc = dicom::waveform::readFile(file);
        QVERIFY2(doc.ok, qPrintable(doc.error));
        QCOMPARE(doc.modality, QStringLiteral("HD"));
        QCOMPARE(doc.groups[0].channels[0].label, QStringLiteral("Arterial pressure"));
        QCOMPARE(doc.groups[0].channels[0].shownUnits, QStringLiteral("mm[Hg]"));
        QVERIFY(std::abs(valueAt(doc.groups[0], 0, 0.25) - 120.0) <= 0.1);
    }

    // Counts that claim more samples than the data holds, a file cut short and a file with no
    // waveform are refused with the reason; nothing is read past the data.
    void refusals()
    {
        QTemporaryDir dir;
        QString error;
        const QString overrun = mediaobjects::writeWaveform(
            dir.filePath("overrun.dcm"), {{"fs", 500}, {"seconds", 4}, {"declaredSamples", 4000}}, &error);
        QVERIFY2(!overrun.isEmpty(), qPrintable(error));
        WaveformDocument doc = dicom::waveform::readFile(overrun);
        QVERIFY(!doc.ok);
        QCOMPARE(doc.error, QStringLiteral("Кривую не удалось прочитать: в группе 1 объявлено 4000 отсчётов × 2 каналов "
                                           "(16000 байт), а данных в файле 8000 байт."));

        const QString huge = mediaobjects::writeWaveform(
            dir.filePath("huge.dcm"), {{"fs", 500}, {"seconds", 1}, {"declaredSamples", 4294967295.0}}, &error);
        QVERIFY2(!huge.isEmpty(), qPrintable(error));
        doc = dicom::waveform::readFile(huge);
        QVERIFY(!doc.ok);
        QVERIFY2(doc.error.contains(QStringLiteral("объявлено 4294967295 отсчётов")), qPrintable(doc.error));

        QFile whole(overrun);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(dir.filePath("cut.dcm"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() - 3000));
        cut.close();
        doc = dicom::waveform::readFile(cut.fileName());
        QVERIFY(!doc.ok);
        QVERIFY2(doc.error.startsWith(QStringLiteral("Кривую не удалось прочитать: ")), qPrintable(doc.error));

        doc = dicom::waveform::readFile(testsupport::pydicomTestFile(QStringLiteral("CT_small.dcm")));
        QVERIFY(!doc.ok);
        QCOMPARE(doc.error, QStringLiteral("Кривую не удалось прочитать: в файле нет последовательности кривых."));
    }

    // A PDF wrapped by pdf2dcm comes out byte for byte (its pad byte taken away), in the study it
    // was put into.
    void pdfComesOutWhole()
    {
        QTemporaryDir dir;
        QString error;
        const QString pdf = mediaobjects::writePdf(dir.filePath("a.pdf"), {"Один", "Два"}, &error);
        QVERIFY2(!pdf.isEmpty(), qPrintable(error));
        const QString dcm = mediaobjects::encapsulatePdf(pdf, dir.filePath("a.dcm"), QString(), &error);
        if (dcm.isEmpty())
            QSKIP(qPrintable(error));
        const dicom::EncapsulatedDocument doc = dicom::document::readFile(dcm);
        QVERIFY2(doc.ok, qPrintable(doc.error));
        QCOMPARE(doc.sopClassUid, QLatin1String(dicom::document::kPdfClassUid));
        QCOMPARE(doc.mimeType, QStringLiteral("application/pdf"));
        QCOMPARE(doc.title, QStringLiteral("Направление"));
        QFile original(pdf);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(doc.bytes, original.readAll());

        const dicom::EncapsulatedDocument none = dicom::document::readFile(testsupport::pydicomTestFile("CT_small.dcm"));
        QVERIFY(!none.ok);
        QCOMPARE(none.error, QStringLiteral("Документ не удалось прочитать: в файле нет вложенного документа."));
    }

    // A CDA document wrapped by cda2dcm reads as its titles and paragraphs, one to a line, with
    // no markup, link targets or entity contents; broken XML says where it broke.
    void cdaAsText()
    {
        const QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE ClinicalDocument [<!ENTITY far SYSTEM \"http://127.0.0.1:9/far.txt\">]>\n"
            "<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>Выписной эпикриз</title>"
            "<recordTarget><patientRole><patient><name><given>Проба</given><family>Кривых</family></name></patient>"
            "</patientRole></recordTarget>"
            "<component><structuredBody><component><section><title>Заключение</title><text>"
            "<paragraph>Ритм <content styleCode=\"Bold\">синусовый</content>, 60 в минуту.</paragraph>"
            "<list><item>Первый пункт</item><item>Второй &amp; последний</item></list>"
            "<table><tr><td>ЧСС</td><td>60</td></tr></table>"
            "<linkHtml href=\"http://127.0.0.1:9/x\">ссылка</linkHtml>&far;"
            "</text></section></component></structuredBody></component></ClinicalDocument>\n";
        QString error;
        const QString text = dicom::document::cdaText(xml, &error);
        QCOMPARE(error, QString());
        QCOMPARE(text, QStringLiteral("Выписной эпикриз\nЗаключение\nРитм синусовый, 60 в минуту.\nПервый пункт\n"
                                      "Второй & последний\nЧСС 60\nссылка"));
        QVERIFY(!text.contains(QLatin1String("127.0.0.1")));

        // cda2dcm itself refuses the entity: the wrapped copy goes without it.
        QByteArray plain = xml;
        plain.replace("<!DOCTYPE ClinicalDocument [<!ENTITY far SYSTEM \"http://127.0.0.1:9/far.txt\">]>\n", "");
        plain.replace("&far;", "");
        QTemporaryDir dir;
        const QString dcm = mediaobjects::encapsulateCda(plain, dir.filePath("c.dcm"), QString(), &error);
        if (dcm.isEmpty())
            QSKIP(qPrintable(error));
        const dicom::EncapsulatedDocument doc = dicom::document::readFile(dcm);
        QVERIFY2(doc.ok, qPrintable(doc.error));
        QCOMPARE(doc.sopClassUid, QLatin1String(dicom::document::kCdaClassUid));
        QCOMPARE(dicom::document::cdaText(doc.bytes), text);

        QCOMPARE(dicom::document::cdaText("<ClinicalDocument><title>Обрыв</title><component>", &error), QString());
        QVERIFY2(error.startsWith(QStringLiteral("Документ CDA не удалось прочитать: строка 1: ")), qPrintable(error));
    }
};

QW_TEST_CLASS(TestWaveformFile)
#include "tst_waveform_file.moc"
