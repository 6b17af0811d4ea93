// The mini PACS moves a JPEG 2000 study to a peer that accepts only Explicit VR Little Endian:
// every file arrives decompressed, its pixels those of the decoded original. An HTJ2K file,
// whose syntax the toolkit cannot carry, goes the same way.

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/J2kFiles.h"
#include "support/MixedStudy.h"
#include "support/TestMain.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace minipacstest;
using pacstest::sopInstanceUidOf;

// Builds an archive folder and its index by hand, starts the mini PACS on it, and has movescu
// request a move to a second peer. The files that arrive are matched to their sources by SOP
// instance UID.
class J2kMoveTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    // Runs before each test function and empties the node list, so a test starts without nodes
    // from an earlier one.
    void init() { configureNodes({}); }

    void movedToAnUncompressedOnlyPeerArriveDecompressed()
    {
        const QString work = m_tmp.filePath(QStringLiteral("move"));
        fixtures::SeriesPlan ct;
        ct.slices = 3;
        ct.rows = 19;
        ct.columns = 25;
        ct.bitsStored = 12;
        // Covers the signed 12-bit range -2048 to 2047 and differs between slices. For x=24, y=18,
        // s=2 the sum is 6630, the remainder 2534 and the pixel 486.
        ct.pixel = [](int x, int y, int s) { return (x * 151 + y * 67 + s * 900) % 4096 - 2048; };
        const QStringList plain = fixtures::writeSeries(work + QStringLiteral("/plain"), ct).files;
        // The study as the archive holds it: JPEG 2000 files under the receive root, indexed.
        const QString pacsDir = work + QStringLiteral("/pacs");
        QMap<QString, QString> sourceBySop;
        QList<dicom::DicomFileSummary> summaries;
        for (const QString& file : plain) {
            const auto summary = dicom::DicomFile::readSummary(file);
            QVERIFY(summary);
            // One folder per study and one file per SOP instance UID, so the slices cannot
            // overwrite each other.
            const QString folder = pacsDir + QStringLiteral("/minipacs_received/") + summary->studyInstanceUid;
            QDir().mkpath(folder);
            const QString j2k = folder + QLatin1Char('/') + summary->sopInstanceUid + QStringLiteral(".dcm");
            QString error;
            QVERIFY2(j2kfiles::gdcmJ2k(file, j2k, false, &error), qPrintable(error));
            // Remembers the compressed file for each instance; it is later both the expected count
            // and the source of the expected pixels.
            sourceBySop.insert(summary->sopInstanceUid, j2k);
            // Read from the JPEG 2000 file, not the plain one, so that the index describes the
            // file that is really in the archive.
            summaries << *dicom::DicomFile::readSummary(j2k);
        }
        {
            // The toolkit cannot carry this syntax, so the only way out is decompressed.
            const QString studyUid = summaries.first().studyInstanceUid;
            // Same folder and study UID as the slices, so a single study-level move has to carry
            // this file too.
            const QString folder = pacsDir + QStringLiteral("/minipacs_received/") + studyUid;
            QString error;
            const fixtures::MixedEntry ht =
                fixtures::writeHtj2kImage(folder + QStringLiteral("/ht.dcm"), studyUid, &error);
            QVERIFY2(!ht.path.isEmpty(), qPrintable(error));
            // The destination takes CT only: the image becomes one (the class UIDs are equally
            // long, so the bytes are swapped in place and the file stays as written).
            QFile file(ht.path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            // The class UID stands once in the file meta header and once in the dataset. sizeof
            // includes the terminating NUL, which is also the byte that pads the 25-character UID
            // to even length; with it the search cannot hit a longer UID that merely starts the
            // same way.
            QCOMPARE(bytes.count(QByteArray(UID_MRImageStorage, sizeof(UID_MRImageStorage))), 2);
            bytes.replace(QByteArray(UID_MRImageStorage, sizeof(UID_MRImageStorage)),
                          QByteArray(UID_CTImageStorage, sizeof(UID_CTImageStorage)));
            // readAll() left the position at the end, so without the seek the bytes would be
            // appended. The length is unchanged, so no old tail remains.
            QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
            file.close();
            // Read only after the swap, so the index records the CT class.
            const auto summary = dicom::DicomFile::readSummary(ht.path);
            QVERIFY(summary);
            sourceBySop.insert(summary->sopInstanceUid, ht.path);
            summaries << *summary;
        }
        {
            // The inner scope closes the database before the server starts on the same folder.
            db::Database archive;
            QVERIFY(archive.open(pacsDir + QStringLiteral("/index.sqlite3")));
            QCOMPARE(archive.importFiles(summaries), summaries.size());
        }
        Server server(pacsDir);
        QVERIFY(waitUntilServing(server));
        QString output;

        testsupport::StoreScpPeer dest;
        const QString destDir = work + QStringLiteral("/dest");
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("PLAIN"), &error, true, true), qPrintable(error));
        // The peer's port is known only after it has started, so the nodes are configured here and
        // not earlier.
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("PLAIN"), dest.port())});
        QStringList args = server.peerArgs();
        // PLAIN is the move destination, -S selects the study root model, and -d makes movescu
        // print the responses from which the suboperation counts are read below.
        args << QStringLiteral("-d") << QStringLiteral("-S") << QStringLiteral("-aem") << QStringLiteral("PLAIN") << QStringLiteral("-k")
             << QStringLiteral("QueryRetrieveLevel=STUDY") << QStringLiteral("-k")
             << QStringLiteral("StudyInstanceUID=") + dicom::DicomFile::readSummary(plain.first())->studyInstanceUid;
        const bool movedOk = testsupport::runDcmtkTool(QStringLiteral("movescu"), args, &output, 60000);
        // On failure the server's log is shown, one entry per line.
        QVERIFY2(movedOk, qPrintable(server.log().join(QLatin1Char(0x0a))));
        // Three slices and the HTJ2K image make 4 completed suboperations.
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), int(sourceBySop.size()));
        QCOMPARE(lastField(output, QStringLiteral("Failed Suboperations")), 0);

        const QStringList arrived = filesUnder(destDir);
        QCOMPARE(arrived.size(), sourceBySop.size());
        for (const QString& file : arrived) {
            DcmFileFormat meta;
            OFString syntax;
            QVERIFY(meta.loadFile(file.toLocal8Bit().constData()).good());
            meta.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
            // This is the UID of Explicit VR Little Endian, read from the meta header of the
            // received file.
            QCOMPARE(QString::fromLatin1(syntax.c_str()), QStringLiteral("1.2.840.10008.1.2.1"));
            const QString source = sourceBySop.value(sopInstanceUidOf(file));
            // An empty path means that the received instance UID is not one of those put into the
            // archive.
            QVERIFY(!source.isEmpty());
            const j2kfiles::Pixels got = j2kfiles::decoded(file);
            const j2kfiles::Pixels want = j2kfiles::decoded(source);
            QVERIFY2(got.ok && want.ok, qPrintable(got.error + want.error));
            // Both sides go through the same decoder, and the reference is the archived compressed
            // file, so the comparison shows what the server's decompression did.
            QVERIFY(got.bytes == want.bytes);
        }
    }
};

QW_TEST_CLASS(J2kMoveTest)
#include "tst_j2k_move.moc"
