// De-identified copies of a study whose identifiers sit in many places and encodings carry none of
// them in any encoding, and keep what is not the patient's; compressed pixels the viewer would
// refuse to decode are refused for a copy too.

#include "support/DicomFixtures.h"
#include "dicom/MachineMemory.h"
#include "support/IdentityScan.h"
#include "support/J2kFiles.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/Deidentification.h"
#include "render/SystemMemory.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The raw bytes of one element of a file, or null when absent.
QByteArray rawValue(const QString& file, const DcmTagKey& key, bool* present = nullptr)
{
    DcmFileFormat ff;
    if (present)
        *present = false;
    if (ff.loadFile(file.toLocal8Bit().constData()).bad())
        return QByteArray();
    const char* value = nullptr;
    Uint32 length = 0;
    if (ff.getDataset()->findAndGetString(key, value, length, true).bad())
        return QByteArray();
    if (present)
        *present = true;
    return QByteArray(value, qsizetype(length));
}

} // namespace

class DeidExposureTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QList<QStringList> series;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        series = identityscan::writeExposedStudy(tmp.filePath(QStringLiteral("study")));
        QCOMPARE(series.size(), 3);
        // The needles themselves are sound: every one of them is found in the source.
        const QList<identityscan::Needle> needles = identityscan::needles({});
        for (const identityscan::Needle& n : needles)
            QVERIFY2(!n.bytes.isEmpty(), qPrintable(n.label));
        int files = 0;
        const QStringList inSource = identityscan::scanTree(tmp.filePath(QStringLiteral("study")), needles, &files);
        QCOMPARE(files, 6);
        for (const char* label : {"Захаров in CP1251", "Захаров in KOI8-R", "ЗАХАРОВ in CP1251", "ПЕТРОВИЧ in KOI8-R",
                                  "Zakharov", "Petrovich", "PIDX778812", "ACCQ55123", "phone digits"})
            QVERIFY2(inSource.join(QLatin1Char('\n')).contains(QString::fromUtf8(label)), label);
    }

    void copiesCarryNoIdentifier_data()
    {
        QTest::addColumn<bool>("cleanDescriptors");
        QTest::addColumn<bool>("retainTemporal");
        QTest::newRow("descriptions removed") << false << false;
        QTest::newRow("descriptions cleaned") << true << false;
        QTest::newRow("descriptions cleaned, dates shifted") << true << true;
    }
    void copiesCarryNoIdentifier()
    {
        QFETCH(bool, cleanDescriptors);
        QFETCH(bool, retainTemporal);
        dicom::deid::Options options;
        options.cleanDescriptors = cleanDescriptors;
        options.retainTemporal = retainTemporal;
        const dicom::deid::Export run = dicom::deid::newExport(options);
        QTemporaryDir out;
        int n = 0;
        for (const QStringList& files : series) {
            for (const QString& file : files) {
                QString error;
                QVERIFY2(dicom::deid::deidentifyFile(run, file, out.filePath(QStringLiteral("IM%1").arg(++n)), &error),
                         qPrintable(error));
            }
        }
        int scanned = 0;
        const QStringList found = identityscan::scanTree(out.path(), identityscan::needles({}), &scanned);
        QCOMPARE(scanned, 6);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

        // What is not the patient's stays: the code's meaning, and cleaned descriptions in their
        // own encoding.
        bool present = false;
        for (int i = 1; i <= 6; ++i)
            QVERIFY(rawValue(out.filePath(QStringLiteral("IM%1").arg(i)), DCM_RetrieveURL, &present).isNull() && !present);
        DcmFileFormat ff;
        QVERIFY(ff.loadFile(out.filePath(QStringLiteral("IM1")).toLocal8Bit().constData()).good());
        DcmItem* region = nullptr;
        QVERIFY(ff.getDataset()->findAndGetSequenceItem(DCM_AnatomicRegionSequence, region).good() && region);
        const char* meaning = nullptr;
        QVERIFY(region->findAndGetString(DCM_CodeMeaning, meaning).good() && meaning);
        QVERIFY2(QByteArray(meaning).startsWith("Chest (Dr."), meaning);
        const QByteArray study = rawValue(out.filePath(QStringLiteral("IM3")), DCM_StudyDescription, &present);
        const QByteArray seriesText = rawValue(out.filePath(QStringLiteral("IM5")), DCM_SeriesDescription);
        if (cleanDescriptors) {
            QVERIFY2(study.startsWith(identityscan::encode(QStringLiteral("КТ грудной клетки"), "CP1251")), study.constData());
            QCOMPARE(seriesText, identityscan::encode(QStringLiteral("Серия 2"), "KOI8-R"));
        } else {
            QVERIFY(!present);
        }
    }

    // Compressed pixels claiming more than the viewer would decode are not decoded for a copy:
    // refused with the viewer's reason, nothing written.
    void refusesPixelsTheViewerRefuses()
    {
        const QString j2k = tmp.filePath(QStringLiteral("ct_j2k.dcm"));
        QString error;
        QVERIFY2(j2kfiles::gdcmJ2k(testsupport::pydicomTestFile(QStringLiteral("CT_small.dcm")), j2k, false, &error),
                 qPrintable(error));
        const QString huge = tmp.filePath(QStringLiteral("huge_j2k.dcm"));
        const quint32 side = 4096;
        QVERIFY(j2kfiles::rewriteFragment(
            j2k, huge,
            [side](QByteArray& b) {
                for (int i = 0; i < 4; ++i)
                    b[8 + i] = b[12 + i] = char(side >> (24 - 8 * i));
            },
            [side](DcmDataset& ds) {
                ds.putAndInsertUint16(DCM_Rows, Uint16(side));
                ds.putAndInsertUint16(DCM_Columns, Uint16(side));
            }));
        // 16 M samples: 150 MB of the viewer's work against 100 MB of room.
        dicom::MachineMemory::setAvailableOverride(qint64(200) << 20);
        const QString dest = tmp.filePath(QStringLiteral("huge_copy.dcm"));
        const bool ok = dicom::deid::deidentifyFile(dicom::deid::newExport(), huge, dest, &error);
        dicom::MachineMemory::setAvailableOverride(-1);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QStringLiteral("слишком велико для памяти")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(dest));

        // The ordinary compressed file is still decoded and copied.
        QVERIFY2(dicom::deid::deidentifyFile(dicom::deid::newExport(), j2k, dest, &error), qPrintable(error));
    }
};

QW_TEST_CLASS(DeidExposureTest)
#include "tst_deid_exposure.moc"
