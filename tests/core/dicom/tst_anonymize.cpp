// Anonymised copies and JPEG-LS Lossless transfer copies, checked with dcmdump and dcmdjpls.
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "ReadOnlyFolder.h"
#include "dicom/DicomFile.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString dcmdump(const QString& path)
{
    bool ok = false;
    const QString out = testsupport::runTool(QStringLiteral("dcmdump"), {QStringLiteral("-Un"), path}, &ok);
    return ok ? out : QString();
}

QString dumpLine(const QString& dump, const QString& tag)
{
    for (const QString& line : dump.split(QLatin1Char('\n')))
        if (line.startsWith(tag))
            return line;
    return QString();
}

QString transferSyntax(const QString& path)
{
    const QString line = dumpLine(dcmdump(path), QStringLiteral("(0002,0010)"));
    const int open = line.indexOf(QLatin1Char('[')), close = line.indexOf(QLatin1Char(']'));
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

// The uncompressed pixel bytes of a native-syntax file.
QByteArray nativePixels(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(dicom::toToolkitPath(path).constData()).bad())
        return QByteArray();
    DcmElement* pixels = nullptr;
    Uint8* data = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, pixels).bad() || pixels->getUint8Array(data).bad()
        || data == nullptr)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(pixels->getLength()));
}

// Data-set entries as "gggg,eeee VR value" lines.
QStringList dataSetLines(const QString& path)
{
    QStringList out;
    for (const dicom::DicomTagEntry& e : dicom::DicomFile::readAllTags(path))
        if (e.group != 0x0002)
            out << QStringLiteral("%1,%2 %3 %4").arg(e.group, 4, 16, QLatin1Char('0')).arg(e.element, 4, 16, QLatin1Char('0')).arg(e.vr, e.value);
    return out;
}

QString valueOf(const QString& path, quint16 group, quint16 element, bool* present = nullptr)
{
    for (const dicom::DicomTagEntry& e : dicom::DicomFile::readAllTags(path)) {
        if (e.group == group && e.element == element) {
            if (present)
                *present = true;
            return e.value;
        }
    }
    if (present)
        *present = false;
    return QString();
}

} // namespace

class DicomAnonymizeTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;
    int counter = 0;

    QString path(const QString& stem) { return tmp.filePath(QStringLiteral("%1-%2.dcm").arg(stem).arg(++counter)); }
    QString copyOf(const QString& sample)
    {
        const QString p = path(QStringLiteral("sample"));
        return QFile::copy(testsupport::pydicomTestFile(sample), p) ? p : QString();
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Lossless means every decoded pixel equals the source's; nothing but the encoding changes.
    void jpegLsCopyIsLossless_data()
    {
        QTest::addColumn<QString>("source"); // sample name, or empty for a fixture
        QTest::newRow("fixture 64x64 signed") << QString();
        QTest::newRow("CT_small") << QStringLiteral("CT_small.dcm");
        QTest::newRow("MR implicit") << QStringLiteral("MR_small_implicit.dcm");
    }
    void jpegLsCopyIsLossless()
    {
        QFETCH(QString, source);
        QString src;
        if (source.isEmpty()) {
            fixtures::SeriesPlan plan;
            plan.slices = 1;
            plan.rows = 64;
            plan.columns = 64;
            plan.bitsStored = 12;
            plan.pixel = [](int x, int y, int) { return ((x * 37 + y * 101) % 3072) - 1024; };
            src = fixtures::writeSingle(path(QStringLiteral("ct")), plan);
        } else {
            src = copyOf(source);
        }
        QVERIFY(!src.isEmpty());
        const QString dest = tmp.filePath(QStringLiteral("ls/%1/copy.dcm").arg(++counter)); // folders made on the way
        QString error;
        QVERIFY2(dicom::DicomFile::recompressJpegLsLossless(src, dest, &error), qPrintable(error));
        QCOMPARE(transferSyntax(dest), QStringLiteral("1.2.840.10008.1.2.4.80"));

        const QString decoded = tmp.filePath(QStringLiteral("decoded-%1.dcm").arg(++counter));
        bool ok = false;
        testsupport::runTool(QStringLiteral("dcmdjpls"), {dest, decoded}, &ok);
        QVERIFY(ok);
        const QByteArray original = nativePixels(src);
        QVERIFY(!original.isEmpty());
        QCOMPARE(nativePixels(decoded), original);
        QCOMPARE(dataSetLines(dest), dataSetLines(src));
    }

    void compressedSourceIsCopiedAsIs()
    {
        const QString src = copyOf(QStringLiteral("SC_rgb_jpeg_dcmtk.dcm"));
        const QString dest = tmp.filePath(QStringLiteral("jpeg/copy.dcm"));
        QString error;
        QVERIFY2(dicom::DicomFile::recompressJpegLsLossless(src, dest, &error), qPrintable(error));
        QCOMPARE(readAll(dest), readAll(src));

        // A second copy replaces the file an earlier export left there.
        QFile stale(dest);
        QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("stale");
        stale.close();
        QVERIFY2(dicom::DicomFile::recompressJpegLsLossless(src, dest, &error), qPrintable(error));
        QCOMPARE(readAll(dest), readAll(src));
    }

    // In place, files the encoder refuses (32-bit dose grid) or that are compressed already stay as they are.
    void inPlaceWithoutRecompression_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::newRow("32-bit refused") << QStringLiteral("rtdose_1frame.dcm");
        QTest::newRow("already JPEG-LS") << QStringLiteral("MR_small_jpeg_ls_lossless.dcm");
    }
    void inPlaceWithoutRecompression()
    {
        QFETCH(QString, sample);
        const QString file = copyOf(sample);
        const QByteArray before = readAll(file);
        QString error;
        QVERIFY2(dicom::DicomFile::recompressJpegLsLossless(file, file, &error), qPrintable(error));
        QCOMPARE(readAll(file), before);
    }

    void inPlaceRecompression()
    {
        const QString file = copyOf(QStringLiteral("CT_small.dcm"));
        const QByteArray pixels = nativePixels(file);
        QString error;
        QVERIFY2(dicom::DicomFile::recompressJpegLsLossless(file, file, &error), qPrintable(error));
        QCOMPARE(transferSyntax(file), QStringLiteral("1.2.840.10008.1.2.4.80"));
        const QString decoded = path(QStringLiteral("decoded"));
        bool ok = false;
        testsupport::runTool(QStringLiteral("dcmdjpls"), {file, decoded}, &ok);
        QVERIFY(ok);
        QCOMPARE(nativePixels(decoded), pixels);
        QCOMPARE(QDir(tmp.path()).entryList({QLatin1Char('*') + QFileInfo(file).fileName() + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden).size(), 1);
    }

    void unreadableSource()
    {
        const QString missing = tmp.filePath(QStringLiteral("missing.dcm"));
        QString error;
        QVERIFY(!dicom::DicomFile::recompressJpegLsLossless(missing, path(QStringLiteral("x")), &error));
        QCOMPARE(error, QStringLiteral("Не удалось открыть файл: %1").arg(missing));
        QVERIFY(!dicom::DicomFile::anonymizeAndSave(missing, path(QStringLiteral("x")), QStringLiteral("A"),
                                                     QStringLiteral("B"), &error));
        QCOMPARE(error, QStringLiteral("Не удалось открыть файл: %1").arg(missing));
    }

    // A destination that cannot be written: both copies report it and leave no file behind.
    void readOnlyDestinationFails()
    {
        const QString src = fixtures::writeSingle(path(QStringLiteral("ro-src")), [] {
            fixtures::SeriesPlan plan;
            plan.slices = 1;
            return plan;
        }());
        const QString dir = tmp.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(dir));
        const QString dest = dir + QStringLiteral("/out.dcm");
        QString anonError, copyError;
        {
            ReadOnlyFolder locked(dir);
            if (locked.writable())
                QSKIP("this user can write into any folder on this file system");
            QVERIFY(!dicom::DicomFile::anonymizeAndSave(src, dest, QStringLiteral("ANONYMOUS"),
                                                        QStringLiteral("ANONYMOUS"), &anonError));
            QVERIFY(!dicom::DicomFile::recompressJpegLsLossless(src, dest, &copyError));
        }
        QCOMPARE(anonError, QStringLiteral("Не удалось сохранить: %1").arg(dest));
        QCOMPARE(copyError, QStringLiteral("Не удалось скопировать: %1").arg(src));
        QVERIFY(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void anonymisedJpegIsWrittenUncompressed()
    {
        const QString src = copyOf(QStringLiteral("JPEG-lossy.dcm"));
        const QString dest = tmp.filePath(QStringLiteral("anon/a/b/out.dcm"));
        QString error;
        QVERIFY2(dicom::DicomFile::anonymizeAndSave(src, dest, QStringLiteral("ANONYMOUS"), QStringLiteral("ANONYMOUS"),
                                                    &error),
                 qPrintable(error));
        const QString dump = dcmdump(dest);
        QVERIFY(dumpLine(dump, QStringLiteral("(0002,0010)")).contains(QLatin1String("[1.2.840.10008.1.2.1]")));
        QVERIFY(dumpLine(dump, QStringLiteral("(0010,0010)")).contains(QLatin1String("[ANONYMOUS]")));
        QVERIFY(dumpLine(dump, QStringLiteral("(0010,0020)")).contains(QLatin1String("[ANONYMOUS]")));
        QVERIFY(dumpLine(dump, QStringLiteral("(0010,0030)")).contains(QLatin1String("(no value available)")));
        QVERIFY(dumpLine(dump, QStringLiteral("(7fe0,0010)")).startsWith(QLatin1String("(7fe0,0010) OW")));
        QVERIFY(!nativePixels(dest).isEmpty());
    }

    // The typed name and ID (Cyrillic too) replace the identity; the rest of the profile has its own
    // tests beside de-identification.
    void anonymisedIdentity()
    {
        const QString src = fixtures::writeSingle(path(QStringLiteral("ident")), [] {
            fixtures::SeriesPlan plan;
            plan.slices = 1;
            plan.patientName = QStringLiteral("Иванов^Иван");
            plan.customize = [](DcmDataset& ds, int) {
                ds.putAndInsertString(DCM_PatientAge, "054Y");
                ds.putAndInsertString(DCM_PatientAddress, "Moscow, Tverskaya 1");
                ds.putAndInsertString(DCM_PatientTelephoneNumbers, "+7 495 000 00 00");
                ds.putAndInsertString(DCM_ReferringPhysicianName, "Referrer^A");
                ds.putAndInsertString(DCM_InstitutionName, "Hospital 1");
                ds.putAndInsertString(DCM_AccessionNumber, "ACC123");
                ds.putAndInsertString(DCM_StudyID, "S77");
                ds.putAndInsertString(DcmTagKey(0x0010, 0x1000), "OTHER-ID-1");
                ds.putAndInsertString(DcmTagKey(0x0010, 0x1005), "Petrova");
                ds.putAndInsertString(DcmTagKey(0x0010, 0x1060), "Sidorova");
                ds.putAndInsertString(DcmTagKey(0x0010, 0x4000), "Allergic to contrast");
                DcmItem* other = nullptr;
                ds.findOrCreateSequenceItem(DcmTagKey(0x0010, 0x1002), other, 0);
                other->putAndInsertString(DCM_PatientID, "OTHER-ID-2");
                ds.putAndInsertString(DCM_SeriesDescription, "Head axial");
            };
            return plan;
        }());
        QVERIFY(!src.isEmpty());
        const QString dest = tmp.filePath(QStringLiteral("anon/ident.dcm"));
        QString error;
        QVERIFY2(dicom::DicomFile::anonymizeAndSave(src, dest, QStringLiteral("Аноним"), QStringLiteral("ANON-1"), &error),
                 qPrintable(error));

        QCOMPARE(valueOf(dest, 0x0010, 0x0010), QStringLiteral("Аноним"));
        QCOMPARE(valueOf(dest, 0x0010, 0x0020), QStringLiteral("ANON-1"));
        const QString dump = dcmdump(dest);
        for (const char* planted : {"054Y", "Tverskaya", "+7 495", "Referrer", "Hospital 1", "ACC123", "S77", "OTHER-ID",
                                    "Petrova", "Sidorova", "Allergic", "Head axial", "19700101"})
            QVERIFY2(!dump.contains(QLatin1String(planted)), planted);
        QVERIFY(dumpLine(dump, QStringLiteral("(0012,0062)")).contains(QLatin1String("[YES]")));
        for (const auto& [g, e] : QList<QPair<quint16, quint16>>{{0x0020, 0x000d}, {0x0020, 0x000e}, {0x0008, 0x0018}})
            QVERIFY(valueOf(dest, g, e) != valueOf(src, g, e));
        QCOMPARE(nativePixels(dest), nativePixels(src));
        QCOMPARE(transferSyntax(dest), QStringLiteral("1.2.840.10008.1.2.1"));
    }

    void anonymiseInPlace()
    {
        const QString file = copyOf(QStringLiteral("CT_small.dcm"));
        QString error;
        QVERIFY2(dicom::DicomFile::anonymizeAndSave(file, file, QStringLiteral("ANONYMOUS"), QStringLiteral("ANONYMOUS"), &error),
                 qPrintable(error));
        QCOMPARE(valueOf(file, 0x0010, 0x0010), QStringLiteral("ANONYMOUS"));
        QCOMPARE(QDir(tmp.path()).entryList({QLatin1Char('*') + QFileInfo(file).fileName() + QLatin1Char('*')},
                                            QDir::Files | QDir::Hidden).size(), 1);
    }
};

QW_TEST_CLASS(DicomAnonymizeTest)
#include "tst_anonymize.moc"
