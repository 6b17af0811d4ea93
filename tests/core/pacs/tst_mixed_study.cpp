/*
 * Writes the mixed study into a temporary folder and checks the description returned with it: a
 * table of labels fixes the SOP class, transfer syntax and image flag expected of each, and a last
 * pass makes sure that no two instances share a UID.
 */
#include "support/TestMain.h"

#include "support/MixedStudy.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <QTemporaryDir>
#include <QTest>

// The mixed study is what the retrieval tests move around: if a donor file or GDCM's encoder
// changes under it, those tests would pass for the wrong reason.
class TestMixedStudy : public QObject {
    Q_OBJECT

private slots:
    void holdsEveryKindInItsStoredSyntax()
    {
        // The study's files are written inside this folder, which is removed when the test
        // returns. The default options are used here.
        QTemporaryDir dir;
        const fixtures::MixedStudy study = fixtures::writeMixedStudy(dir.path());
        QVERIFY2(study.ok(), qPrintable(study.error));

        struct Case {
            const char* label;
            const char* sopClass;
            const char* syntax;
            // Compared with the entry's isImage. It does not follow from the presence of pixel
            // data: rt-dose is expected to be false, along with the report, key object and
            // presentation state entries.
            bool image;
        };
        // Entries are looked up by label, so the order of rows is free. An entry of the study
        // without a row here is covered only by the uniqueness check at the end; a new kind needs
        // its own row.
        const Case cases[] = {
            {"enhanced-mr", UID_EnhancedMRImageStorage, UID_LittleEndianExplicitTransferSyntax, true},
            {"enhanced-ct", UID_EnhancedCTImageStorage, UID_LittleEndianExplicitTransferSyntax, true},
            {"mammogram", UID_DigitalMammographyXRayImageStorageForPresentation, UID_LittleEndianExplicitTransferSyntax, true},
            {"dx-processing", UID_DigitalXRayImageStorageForProcessing, UID_LittleEndianExplicitTransferSyntax, true},
            {"rt-dose", UID_RTDoseStorage, UID_LittleEndianImplicitTransferSyntax, false},
            {"dose-sr", UID_XRayRadiationDoseSRStorage, UID_LittleEndianExplicitTransferSyntax, false},
            {"jpeg-baseline", UID_SecondaryCaptureImageStorage, UID_JPEGProcess1TransferSyntax, true},
            {"jpeg-extended", UID_SecondaryCaptureImageStorage, UID_JPEGProcess2_4TransferSyntax, true},
            {"jpeg-ls", UID_MRImageStorage, UID_JPEGLSLosslessTransferSyntax, true},
            {"j2k-lossy", UID_SecondaryCaptureImageStorage, UID_JPEG2000TransferSyntax, true},
            {"mr-j2k-lossless", UID_MRImageStorage, UID_JPEG2000LosslessOnlyTransferSyntax, true},
            {"rle-rgb", UID_SecondaryCaptureImageStorage, UID_RLELosslessTransferSyntax, true},
            {"ct-j2k", UID_CTImageStorage, UID_JPEG2000LosslessOnlyTransferSyntax, true},
            {"ct-j2k-lossy", UID_CTImageStorage, UID_JPEG2000TransferSyntax, true},
            {"mr-j2k", UID_MRImageStorage, UID_JPEG2000LosslessOnlyTransferSyntax, true},
            {"rle-rgb-j2k", UID_MultiframeTrueColorSecondaryCaptureImageStorage, UID_JPEG2000LosslessOnlyTransferSyntax, true},
            {"enhanced-ct-j2k-lossy", UID_EnhancedCTImageStorage, UID_JPEG2000TransferSyntax, true},
            {"kos", UID_KeyObjectSelectionDocumentStorage, UID_LittleEndianExplicitTransferSyntax, false},
            {"gsps", UID_GrayscaleSoftcopyPresentationStateStorage, UID_LittleEndianExplicitTransferSyntax, false},
        };
        for (const Case& c : cases) {
            const fixtures::MixedEntry* e = study.find(QString::fromLatin1(c.label));
            // Stops at a missing label before the pointer is used, and prints that label.
            QVERIFY2(e, c.label);
            QCOMPARE(e->sopClassUid, QString::fromLatin1(c.sopClass));
            QCOMPARE(e->transferSyntaxUid, QString::fromLatin1(c.syntax));
            QCOMPARE(e->isImage, c.image);
        }
        // The set drops repeats, so one UID used twice makes it smaller than the list: 19 entries
        // with one repeat would give 18. The retrieval tests find entries by this UID and need it
        // to be unique.
        QSet<QString> instances;
        for (const fixtures::MixedEntry& e : study.entries)
            instances << e.sopInstanceUid;
        QCOMPARE(instances.size(), study.entries.size());
    }
};

QW_TEST_CLASS(TestMixedStudy)
#include "tst_mixed_study.moc"
