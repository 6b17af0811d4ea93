#include "dicom/glue/toolkit.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QTemporaryFile>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <unistd.h>

using dicom::DicomFile;
using dicom::DicomFileSummary;

class DicomSummaryTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString path(const QString& name) const { return tmp.filePath(name); }

    // One fixture file whose dataset the case adjusts.
    DicomFileSummary summaryOf(const std::function<void(DcmDataset&)>& adjust)
    {
        static int counter = 0;
        fixtures::SeriesPlan plan;
        plan.customize = [adjust](DcmDataset& ds, int) { adjust(ds); };
        const QString file = fixtures::writeSingle(path(QStringLiteral("case%1.dcm").arg(++counter)), plan);
        const auto s = DicomFile::readSummary(file);
        if (!s) {
            QTest::qFail("fixture gave no summary", __FILE__, __LINE__);
            return {};
        }
        return *s;
    }

    // What the toolkit's log writes to standard error while run goes.
    static void writeBytes(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void everySampleFileYieldsSummaryOrNothing()
    {
        int files = 0, summaries = 0;
        for (const QString& dir : {testsupport::pydicomTestFilesDir(), testsupport::pydicomCharsetFilesDir()}) {
            QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                ++files;
                const auto s = DicomFile::readSummary(file);
                if (!s)
                    continue;
                ++summaries;
                QVERIFY2(!s->studyInstanceUid.isEmpty() && !s->seriesInstanceUid.isEmpty()
                             && !s->sopInstanceUid.isEmpty(),
                         qPrintable(file));
                QCOMPARE(s->framePositionsX.size(), s->frameSliceLocations.size());
                QCOMPARE(s->framePositionsY.size(), s->frameSliceLocations.size());
                QCOMPARE(s->framePositionsZ.size(), s->frameSliceLocations.size());
            }
        }
        QVERIFY2(files >= 70, "python3-pydicom's sample files are missing");
        QVERIFY(summaries >= 40);
    }

    void realFilesMatchDump_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("patientName");
        QTest::addColumn<QString>("patientId");
        QTest::addColumn<QString>("sop");
        QTest::addColumn<QString>("modality");
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<double>("thickness");
        QTest::addColumn<double>("posZ");
        QTest::addColumn<double>("windowCenter");
        QTest::addColumn<double>("intercept");
        QTest::addColumn<double>("acqSeconds");

        const QString mrSop = QStringLiteral("1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457");
        QTest::newRow("CT_small") << testsupport::pydicomTestFile("CT_small.dcm") << "CompressedSamples^CT1"
                                  << "1CT1" << "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322" << "CT" << 128
                                  << 0.661468 << 5.0 << -75.699997 << 0.0 << -1024.0 << 11 * 3600.0 + 29 * 60 + 36;
        for (const char* name : {"MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                 "MR_small_expb.dcm", "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm",
                                 "MR_small_padded.dcm"}) {
            QTest::newRow(name) << testsupport::pydicomTestFile(name) << "CompressedSamples^MR1" << "4MR1" << mrSop
                                << "MR" << 64 << 0.3125 << 0.8 << 6.6406 << 600.0 << 0.0 << -1.0;
        }
        // Declared ISO 8859-5 (ISO_IR 144); the Latin letters in the name are in the file.
        QTest::newRow("chrRuss") << testsupport::pydicomCharsetFile("chrRuss.dcm")
                                 << QString::fromUtf8("Люкceмбypг") << "SCSRUSS"
                                 << "1.3.6.1.4.1.5962.1.1.0.1.1.1175775772.5729.0" << "OT" << 32 << 0.0 << 0.0 << 0.0
                                 << 0.0 << 0.0 << -1.0;
    }

    void realFilesMatchDump()
    {
        QFETCH(QString, file);
        const auto s = DicomFile::readSummary(file);
        QVERIFY(s);
        QFETCH(QString, patientName);
        QFETCH(QString, patientId);
        QFETCH(QString, sop);
        QFETCH(QString, modality);
        QFETCH(int, rows);
        QFETCH(double, spacing);
        QFETCH(double, thickness);
        QFETCH(double, posZ);
        QFETCH(double, windowCenter);
        QFETCH(double, intercept);
        QFETCH(double, acqSeconds);
        QCOMPARE(s->patientName, patientName);
        QCOMPARE(s->patientId, patientId);
        QCOMPARE(s->sopInstanceUid, sop);
        QCOMPARE(s->modality, modality);
        QCOMPARE(s->rows, rows);
        QCOMPARE(s->columns, rows);
        QCOMPARE(s->numberOfFrames, 1);
        QCOMPARE(s->instanceNumber, 1);
        QCOMPARE(s->pixelSpacingX, spacing);
        QCOMPARE(s->pixelSpacingY, spacing);
        QCOMPARE(s->sliceThickness, thickness);
        QCOMPARE(s->imagePositionZ, posZ);
        QCOMPARE(s->windowCenter, windowCenter);
        QCOMPARE(s->rescaleIntercept, intercept);
        QCOMPARE(s->rescaleSlope, 1.0);
        QCOMPARE(s->acquisitionTimeSeconds, acqSeconds);
        QCOMPARE(s->hasSpatialInfo, spacing > 0);
        QCOMPARE(s->filePath, file);
    }

    void looksLikeDicom()
    {
        QVERIFY(DicomFile::looksLikeDicom(testsupport::pydicomTestFile("CT_small.dcm")));
        // A data set stored without preamble and meta header (as some tools write reports) is
        // DICOM too, and reads.
        const std::optional<DicomFileSummary> whole = DicomFile::readSummary(testsupport::pydicomTestFile("CT_small.dcm"));
        QVERIFY(whole);
        for (const E_TransferSyntax syntax : {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit}) {
            DcmFileFormat file;
            QVERIFY(file.loadFile(testsupport::pydicomTestFile("CT_small.dcm").toLocal8Bit().constData()).good());
            const QString bareFile = path(QStringLiteral("bare%1").arg(int(syntax)));
            QVERIFY(file.saveFile(bareFile.toLocal8Bit().constData(), syntax, EET_UndefinedLength, EGL_recalcGL,
                                  EPD_noChange, 0, 0, EWM_dataset)
                        .good());
            QVERIFY(DicomFile::looksLikeDicom(bareFile));
            const std::optional<DicomFileSummary> bare = DicomFile::readSummary(bareFile);
            QVERIFY(bare);
            QCOMPARE(bare->sopInstanceUid, whole->sopInstanceUid);
        }
        writeBytes(path("text"), QByteArray("\x08\x00 is not enough: a line of text, not DICOM\n"));
        QVERIFY(!DicomFile::looksLikeDicom(path("text")));
        QByteArray bytes(128, '\0');
        bytes += "DICM";
        writeBytes(path("exact132"), bytes);
        QVERIFY(DicomFile::looksLikeDicom(path("exact132")));
        writeBytes(path("short131"), bytes.left(131));
        QVERIFY(!DicomFile::looksLikeDicom(path("short131")));
        QVERIFY(!DicomFile::looksLikeDicom(path("missing")));
    }

    void elementRules()
    {
        using namespace fixtures;
        struct Case {
            const char* name;
            std::function<void(DcmDataset&)> adjust;
            std::function<bool(const DicomFileSummary&)> check;
        };
        const QString cyrillic = QString::fromUtf8("Иванов^Пётр");
        const Case cases[] = {
            {"cp1251 name", [&](DcmDataset& ds) { putRawString(ds, 0x0010, 0x0010, toCp1251(cyrillic)); },
             [&](const DicomFileSummary& s) { return s.patientName == cyrillic; }},
            {"utf8 name", [&](DcmDataset& ds) { putRawString(ds, 0x0010, 0x0010, cyrillic.toUtf8()); },
             [&](const DicomFileSummary& s) { return s.patientName == cyrillic; }},
            {"0x98 byte", [](DcmDataset& ds) { putRawString(ds, 0x0008, 0x1030, QByteArray("A\x98Z")); },
             [](const DicomFileSummary& s) { return s.studyDescription == QString::fromUtf8("A\xEF\xBF\xBDZ"); }},
            {"truncated utf8 falls back", [](DcmDataset& ds) { putRawString(ds, 0x0008, 0x103E, QByteArray("ab\xD0")); },
             [](const DicomFileSummary& s) { return s.seriesDescription == QString::fromUtf8("abР"); }},
            {"two windows: the first", [](DcmDataset& ds) {
                 ds.putAndInsertString(DCM_WindowCenter, "40\\-600");
                 ds.putAndInsertString(DCM_WindowWidth, "400\\1500");
             },
             [](const DicomFileSummary& s) { return s.windowCenter == 40.0 && s.windowWidth == 400.0; }},
            {"declared Latin-1", [](DcmDataset& ds) {
                 ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
                 putRawString(ds, 0x0008, 0x1030, QByteArray("Th\xF6rax"));
             },
             [](const DicomFileSummary& s) { return s.studyDescription == QString::fromUtf8("Thörax"); }},
            {"undeclared cp1251 stays cp1251", [&](DcmDataset& ds) {
                 ds.findAndDeleteElement(DCM_SpecificCharacterSet);
                 putRawString(ds, 0x0010, 0x0010, toCp1251(cyrillic));
             },
             [&](const DicomFileSummary& s) { return s.patientName == cyrillic; }},
            {"default repertoire keeps the rule", [&](DcmDataset& ds) {
                 ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 6");
                 putRawString(ds, 0x0010, 0x0010, toCp1251(cyrillic));
             },
             [&](const DicomFileSummary& s) { return s.patientName == cyrillic; }},
            {"size in metres", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PatientSize, "1.75"); },
             [](const DicomFileSummary& s) { return s.heightCm == 175.0; }},
            {"size 3 is metres", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PatientSize, "3"); },
             [](const DicomFileSummary& s) { return s.heightCm == 300.0; }},
            {"size in cm", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PatientSize, "175"); },
             [](const DicomFileSummary& s) { return s.heightCm == 175.0; }},
            {"time without colons",
             [](DcmDataset& ds) { ds.putAndInsertString(DCM_AcquisitionTime, "101530.25"); },
             [](const DicomFileSummary& s) { return s.acquisitionTimeSeconds == 36930.25; }},
            {"time with colons", [](DcmDataset& ds) { ds.putAndInsertString(DCM_AcquisitionTime, "10:15"); },
             [](const DicomFileSummary& s) { return s.acquisitionTimeSeconds == 36900.0; }},
            {"one digit falls back to content time",
             [](DcmDataset& ds) {
                 ds.putAndInsertString(DCM_AcquisitionTime, "1");
                 ds.putAndInsertString(DCM_ContentTime, "0800");
             },
             [](const DicomFileSummary& s) { return s.acquisitionTimeSeconds == 8 * 3600.0; }},
            {"laterality from comment", [](DcmDataset& ds) { ds.putAndInsertString(DCM_ImageComments, " left "); },
             [](const DicomFileSummary& s) { return s.laterality == QLatin1String("LEFT"); }},
            {"other comment", [](DcmDataset& ds) { ds.putAndInsertString(DCM_ImageComments, "LEFT BREAST"); },
             [](const DicomFileSummary& s) { return s.laterality.isEmpty(); }},
            {"image laterality", [](DcmDataset& ds) { ds.putAndInsertString(DCM_ImageLaterality, "R"); },
             [](const DicomFileSummary& s) { return s.laterality == QLatin1String("R"); }},
            {"spacing order", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PixelSpacing, "0.5\\0.7"); },
             [](const DicomFileSummary& s) { return s.pixelSpacingY == 0.5 && s.pixelSpacingX == 0.7; }},
            {"imager spacing order", [](DcmDataset& ds) { ds.putAndInsertString(DCM_ImagerPixelSpacing, "0.15\\0.2"); },
             [](const DicomFileSummary& s) { return s.imagerPixelSpacingY == 0.15 && s.imagerPixelSpacingX == 0.2; }},
            {"aspect ratio: vertical over horizontal",
             [](DcmDataset& ds) { ds.putAndInsertString(DCM_PixelAspectRatio, "4\\3"); },
             [](const DicomFileSummary& s) { return std::abs(s.pixelAspectRatio - 4.0 / 3.0) < 1e-12; }},
            {"aspect ratio with a zero", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PixelAspectRatio, "0\\3"); },
             [](const DicomFileSummary& s) { return s.pixelAspectRatio == 0.0; }},
            {"single spacing value", [](DcmDataset& ds) { ds.putAndInsertString(DCM_PixelSpacing, "0.5"); },
             [](const DicomFileSummary& s) { return s.pixelSpacingY == 0.0 && s.pixelSpacingX == 0.0; }},
            {"instance number not a number", [](DcmDataset& ds) { ds.putAndInsertString(DCM_InstanceNumber, "abc"); },
             [](const DicomFileSummary& s) { return s.instanceNumber == 0; }},
            {"frames absent", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_NumberOfFrames); },
             [](const DicomFileSummary& s) { return s.numberOfFrames == 1; }},
            {"trigger time", [](DcmDataset& ds) { ds.putAndInsertString(DCM_TriggerTime, "412.5"); },
             [](const DicomFileSummary& s) { return s.triggerTimeMs == 412.5; }},
            {"no trigger time", [](DcmDataset&) {},
             [](const DicomFileSummary& s) { return s.triggerTimeMs == -1.0 && s.acquisitionTimeSeconds == -1.0; }},
            {"no position: not spatial", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_ImagePositionPatient); },
             [](const DicomFileSummary& s) { return !s.hasSpatialInfo; }},
            {"without patient id", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_PatientID); },
             [](const DicomFileSummary& s) { return s.patientId.isEmpty() && !s.patientName.isEmpty(); }},
        };
        for (const Case& c : cases) {
            const DicomFileSummary s = summaryOf(c.adjust);
            QVERIFY2(c.check(s), c.name);
        }
    }

    void missingUidGivesNothing()
    {
        fixtures::SeriesPlan plan;
        plan.customize = [](DcmDataset& ds, int) { ds.findAndDeleteElement(DCM_SOPInstanceUID); };
        const QString file = fixtures::writeSingle(path("nosop.dcm"), plan);
        QVERIFY(!file.isEmpty());
        QVERIFY(!DicomFile::readSummary(file));
    }

    void multiFrameGeometry()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 5;
        plan.sliceThickness = 2.5;
        plan.sliceSpacing = 2.5;
        plan.origin = {10.0, 20.0, 30.0};
        // Tilted: rows along x, columns in the y-z plane; the normal is not the z axis.
        const double c = std::cos(0.3), s = std::sin(0.3);
        plan.colDir = {0.0, c, -s};

        const QString withPositions = fixtures::writeMultiFrame(path("mf_pos.dcm"), plan, true);
        const auto a = DicomFile::readSummary(withPositions);
        QVERIFY(a);
        QCOMPARE(a->numberOfFrames, 5);
        QCOMPARE(a->framePositionsZ.size(), 5);
        QCOMPARE(a->frameTemporalPositionIndices, QList<int>({1, 2, 3, 4, 5}));
        QVERIFY(a->hasSpatialInfo);
        // Pixel Spacing of the shared groups, row spacing first.
        QCOMPARE(a->pixelSpacingX, plan.columnSpacing);
        QCOMPARE(a->pixelSpacingY, plan.rowSpacing);
        QCOMPARE(a->sliceThickness, 2.5);
        // normal = row x col = (0, s, c); location = position . normal
        for (int k = 0; k < 5; ++k) {
            const double y = 20.0 + k * 2.5 * s, z = 30.0 + k * 2.5 * c;
            QVERIFY(std::abs(a->framePositionsY[k] - y) < 1e-6);
            QVERIFY(std::abs(a->frameSliceLocations[k] - (y * s + z * c)) < 1e-6);
        }

        const QString withoutPositions = fixtures::writeMultiFrame(path("mf_nopos.dcm"), plan, false);
        const auto b = DicomFile::readSummary(withoutPositions);
        QVERIFY(b);
        QVERIFY(b->framePositionsX.isEmpty());
        QVERIFY(b->hasSpatialInfo);
        QCOMPARE(b->imagePositionZ, 30.0);

        fixtures::SeriesPlan bare = plan;
        bare.writeGeometry = false;
        const auto c2 = DicomFile::readSummary(fixtures::writeMultiFrame(path("mf_bare.dcm"), bare, false));
        QVERIFY(c2);
        QVERIFY(!c2->hasSpatialInfo);
        QVERIFY(c2->frameSliceLocations.isEmpty());
    }

    // Names as pydicom decodes them.
    void declaredCharacterSets_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        const struct {
            const char* file;
            const char* name;
        } known[] = {
            {"chrArab.dcm", "قباني^لنزار"},
            {"chrFren.dcm", "Buc^Jérôme"},
            {"chrFrenMulti.dcm", "Buc^Jérôme"},
            {"chrGerm.dcm", "Äneas^Rüdiger"},
            {"chrGreek.dcm", "Διονυσιος"},
            {"chrH31.dcm", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
            {"chrH32.dcm", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
            {"chrHbrw.dcm", "שרון^דבורה"},
            {"chrI2.dcm", "Hong^Gildong=洪^吉洞=홍^길동"},
            {"chrJapMulti.dcm", "やまだ^たろう"},
            {"chrJapMultiExplicitIR6.dcm", "やまだ^たろう"},
            {"chrKoreanMulti.dcm", "김희중"},
            {"chrRuss.dcm", "Люкceмбypг"},
            // Stored with an empty phonetic group; the summary keeps the value as stored.
            {"chrX1.dcm", "Wang^XiaoDong=王^小東="},
            {"chrX2.dcm", "Wang^XiaoDong=王^小东="},
        };
        for (const auto& k : known)
            QTest::newRow(k.file) << testsupport::pydicomCharsetFile(k.file) << QString::fromUtf8(k.name);
    }

    void declaredCharacterSets()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        const auto s = DicomFile::readSummary(file);
        QVERIFY(s);
        QCOMPARE(s->patientName, name);
    }

    // Rescale and window kept only in the functional groups; per frame they may differ.
    void enhancedFrameValues()
    {
        using Place = fixtures::SeriesPlan::ValuePlace;
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        plan.windowCenter = 40.0;
        plan.windowWidth = 400.0;
        plan.rescaleSlope = 2.0;
        plan.rescaleIntercept = -1024.0;

        plan.valuePlace = Place::SharedGroups;
        const auto shared = DicomFile::readSummary(fixtures::writeMultiFrame(path("shared.dcm"), plan, true));
        QVERIFY(shared);
        QCOMPARE(shared->rescaleSlope, 2.0);
        QCOMPARE(shared->rescaleIntercept, -1024.0);
        QCOMPARE(shared->windowCenter, 40.0);
        QCOMPARE(shared->windowWidth, 400.0);
        QCOMPARE(shared->frameRescaleIntercepts, QList<double>({-1024.0, -1024.0, -1024.0}));

        plan.valuePlace = Place::PerFrameGroups;
        plan.frameRescale = [](int k) { return std::make_pair(1.0 + k, -1000.0 - 10.0 * k); };
        const auto own = DicomFile::readSummary(fixtures::writeMultiFrame(path("perframe.dcm"), plan, true));
        QVERIFY(own);
        QCOMPARE(own->rescaleSlope, 1.0);
        QCOMPARE(own->frameRescaleSlopes, QList<double>({1.0, 2.0, 3.0}));
        QCOMPARE(own->frameRescaleIntercepts, QList<double>({-1000.0, -1010.0, -1020.0}));
        QCOMPARE(own->frameWindowWidths, QList<double>({400.0, 400.0, 400.0}));
    }

    // A frame without its plane position keeps its place in the per-frame lists.
    void frameWithoutPositionStaysAligned_data()
    {
        QTest::addColumn<int>("missing");
        QTest::newRow("middle") << 2;
        QTest::newRow("first") << 0;
        QTest::newRow("last") << 4;
    }

    void frameWithoutPositionStaysAligned()
    {
        QFETCH(int, missing);
        fixtures::SeriesPlan plan;
        plan.slices = 5;
        plan.sliceThickness = 3.0;
        plan.sliceSpacing = 3.0;
        plan.origin = {1.0, 2.0, 100.0};
        plan.customize = [missing](DcmDataset& ds, int) {
            DcmItem* frame = nullptr;
            QVERIFY(ds.findAndGetSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, missing).good());
            delete frame->remove(DCM_PlanePositionSequence);
        };
        const auto s = DicomFile::readSummary(
            fixtures::writeMultiFrame(path(QStringLiteral("gap%1.dcm").arg(missing)), plan, true));
        QVERIFY(s);
        QCOMPARE(s->frameTemporalPositionIndices, QList<int>({1, 2, 3, 4, 5}));
        QCOMPARE(s->framePositionsZ.size(), 5);
        QCOMPARE(s->frameSliceLocations.size(), 5);
        for (int k = 0; k < 5; ++k) {
            QCOMPARE(s->framePositionsX[k], 1.0);
            QCOMPARE(s->framePositionsY[k], 2.0);
            QCOMPARE(s->framePositionsZ[k], 100.0 + 3.0 * k);
            QCOMPARE(s->frameSliceLocations[k], 100.0 + 3.0 * k);
        }
    }

    // A single-frame enhanced object has its geometry only in the functional groups.
    void singleFrameEnhancedGeometry()
    {
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        plan.rowSpacing = 0.6;
        plan.columnSpacing = 0.7;
        plan.origin = {-5.0, 6.0, 70.0};
        const auto s = DicomFile::readSummary(fixtures::writeMultiFrame(path("one.dcm"), plan, true));
        QVERIFY(s);
        QCOMPARE(s->numberOfFrames, 1);
        QCOMPARE(s->pixelSpacingY, 0.6);
        QCOMPARE(s->pixelSpacingX, 0.7);
        QCOMPARE(s->imagePositionZ, 70.0);
        QVERIFY(s->hasSpatialInfo);
        QVERIFY(s->framePositionsZ.isEmpty());
    }

    void hostileFilesGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray preamble = QByteArray(128, '\0') + "DICM";
        QFile ct(testsupport::pydicomTestFile("CT_small.dcm"));
        QVERIFY(ct.open(QIODevice::ReadOnly));
        const QByteArray ctBytes = ct.readAll();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("preamble only") << preamble;
        QTest::newRow("garbage") << preamble + QByteArray(5000, '\x7f');
        QTest::newRow("truncated in header") << ctBytes.left(300);

        // Meta header, then an element claiming nearly 4 GiB.
        QByteArray meta;
        const QByteArray ts("1.2.840.10008.1.2.1\0", 20);
        QByteArray tsElement = QByteArray::fromHex("02001000") + "UI" + QByteArray::fromHex("1400") + ts;
        meta = QByteArray::fromHex("02000000") + "UL" + QByteArray::fromHex("0400")
            + QByteArray::fromRawData("\x1c\x00\x00\x00", 4) + tsElement;
        QTest::newRow("absurd length") << preamble + meta + QByteArray::fromHex("08001811") + "UN"
                + QByteArray::fromHex("0000F0FFFFFF") + QByteArray(64, 'x');

        // 50,000 nested sequences: the toolkit's recursive reader would run out of stack.
        QByteArray deep = preamble + meta;
        deep += QByteArray::fromHex("08001800") + "UI" + QByteArray::fromHex("0800") + QByteArray("1.2.3.4\0", 8);
        deep += QByteArray::fromHex("0D002000") + "UI" + QByteArray::fromHex("0600") + QByteArray("1.2.3\0", 6);
        deep += QByteArray::fromHex("0E002000") + "UI" + QByteArray::fromHex("0800") + QByteArray("1.2.3.5\0", 8);
        const QByteArray open = QByteArray::fromHex("08004011") + "SQ" + QByteArray::fromHex("0000FFFFFFFF")
            + QByteArray::fromHex("FEFF00E0FFFFFFFF");
        const QByteArray close = QByteArray::fromHex("FEFF0DE000000000FEFFDDE000000000");
        QTest::newRow("deep nesting") << deep + open.repeated(50000) + close.repeated(50000);
    }

    void hostileFilesGiveNothing()
    {
        QFETCH(QByteArray, bytes);
        const QString file = path(QStringLiteral("hostile_%1.dcm").arg(QTest::currentDataTag()));
        writeBytes(file, bytes);
        QVERIFY(!DicomFile::readSummary(file));
        if (QByteArray(QTest::currentDataTag()) == "deep nesting")
            QVERIFY(dicom::exceedsSequenceDepth(file));
    }

    void structureGuardKeepsRealFiles()
    {
        // Every sample file the toolkit reads whole on its own also passes our guard, whatever
        // its encoding (implicit, big-endian, deflated, no meta header, encapsulated, sequences).
        int checked = 0;
        for (const QString& dir : {testsupport::pydicomTestFilesDir(), testsupport::pydicomCharsetFilesDir()}) {
            QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                DcmFileFormat plain;
                if (plain.loadFile(dicom::toToolkitPath(file).constData()).bad())
                    continue;
                ++checked;
                DcmFileFormat guarded;
                QString why;
                QVERIFY2(dicom::loadFile(guarded, file, false, &why), qPrintable(file + ": " + why));
            }
        }
        QVERIFY(checked >= 60);
    }

    void structureGuardRefusesOverrun()
    {
        // A value claiming more bytes than the file holds is refused before the toolkit tries to
        // allocate it.
        QFile ct(testsupport::pydicomTestFile("CT_small.dcm"));
        QVERIFY(ct.open(QIODevice::ReadOnly));
        writeBytes(path("cut.dcm"), ct.readAll().chopped(1000));
        DcmFileFormat file;
        QString why;
        QVERIFY(!dicom::loadFile(file, path("cut.dcm"), false, &why));
        QCOMPARE(why, QStringLiteral("Файл обрезан или повреждён: значение элемента выходит за конец файла"));
        // The header alone is intact, so a summary still comes out.
        QVERIFY(DicomFile::readSummary(path("cut.dcm")));
    }
};

QW_TEST_CLASS(DicomSummaryTest)
#include "tst_summary.moc"
