/*
 * Sends a mixed study through pacs::PacsClient to real DICOM receivers and checks what arrives,
 * then does the same for retrieves from a mini PACS. initTestCase builds one shared list of
 * entries, each holding a path, its UIDs and the transfer syntax it is stored in, and the tests
 * read their files and expectations from that list. Received files are matched to entries by SOP
 * Instance UID, not by file name. Small helpers read the syntax from the file meta group and cut
 * out the raw data set, so stored bytes are compared without parsing and writing them again. Files
 * that had to be decompressed on the way are compared by decoded pixels instead.
 */
#include "support/TestMain.h"

#include "support/DicomPeers.h"
#include "support/J2kFiles.h"
#include "support/MixedStudy.h"
#include "support/TestCertificates.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "pacs/PacsClient.h"

#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace minipacstest;
using testsupport::TestCertificates;

namespace {

// Loads the meta group alone, so the answer does not depend on whether the data set can be parsed
// or inflated. A file without the element gives an empty string, which equals no expected syntax.
QString storedSyntax(const QString& path)
{
    DcmFileFormat file;
    file.loadFile(path.toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, 256, ERM_metaOnly);
    OFString uid;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// The bytes after the file meta group (whose length its first element gives).
QByteArray datasetBytes(const QString& path)
{
    // Works on raw bytes and not through DCMTK, because a parse and rewrite could change sequence
    // lengths or padding and hide the very difference the tests look for. Every failure gives an
    // empty array, which sameDataSet treats as a mismatch.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = f.readAll();
    // The fixed part is a 128-byte preamble, 4 bytes of DICM and the 12-byte group length element,
    // 144 bytes in all. Anything shorter has no length to read.
    if (all.size() < 144 || all.mid(128, 4) != "DICM")
        return QByteArray();
    // The length element starts at 132. Its tag, VR and length field take 8 bytes, so its 4-byte
    // value lies at 140.
    const auto* p = reinterpret_cast<const uchar*>(all.constData()) + 140;
    // Assembled byte by byte because the meta group is little endian whatever the host is. The
    // value counts from the end of this element: with a length of 200 the data set starts at 144 +
    // 200 = 344.
    const quint32 metaLength = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    return all.mid(144 + int(metaLength));
}

// The same data set; a deflated bitstream of odd length may gain the one trailing pad byte the
// standard asks for (every P-DATA fragment is even).
bool sameDataSet(const QString& got, const QString& source)
{
    // Two unreadable files would both give empty arrays and compare equal, so an empty side counts
    // as a failure before the comparison.
    const QByteArray a = datasetBytes(got);
    const QByteArray b = datasetBytes(source);
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Only a source of odd length may gain the pad: 101 bytes may arrive as 102 with a final zero,
    // while 100 bytes must arrive as exactly 100. The test is one-sided, so the received file goes
    // first and the source second.
    return a == b || (b.size() % 2 == 1 && a == b + QByteArray(1, '\0'));
}

// Deflated does not count here although its pixels are not compressed as images: a node limited to
// these two syntaxes must get a deflated object inflated as well.
bool isUncompressed(const QString& syntax)
{
    return syntax == QLatin1String(UID_LittleEndianExplicitTransferSyntax)
           || syntax == QLatin1String(UID_LittleEndianImplicitTransferSyntax);
}

// Keyed by UID because receivers choose their own file names. Two files of one instance collapse
// into one entry, so the size of the map counts distinct instances and not files.
QMap<QString, QString> bySopInstance(const QString& folder)
{
    QMap<QString, QString> files;
    for (const QString& path : filesUnder(folder))
        files.insert(pacstest::sopInstanceUidOf(path), path);
    return files;
}

// Sequences written with undefined lengths: a sender that parses and re-encodes gives them
// explicit ones.
bool hasUndefinedLengthSequence(const QByteArray& dataset)
{
    // Looks for the explicit VR form: the letters SQ, two reserved zero bytes and the length
    // FFFFFFFF. Implicit VR data carries no VR letters and would not match.
    return dataset.contains(QByteArray::fromHex("5351" "0000" "FFFFFFFF"));
}

} // namespace

// Sending a study to a node: every file arrives, in its stored syntax with its stored data set
// bytes where the node takes that syntax, decoded to the same pixels where it takes uncompressed
// data only; a file that cannot go names why. Retrieves from the mini PACS keep the stored
// bytes the same way.
class PacsSendTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled last in initTestCase; only the TLS rows of sendsEveryFile read it.
    TestCertificates m_certs;
    // Keeps the study UID that the HTJ2K image joins and that the retrieves ask for. Its own entry
    // list is copied to m_entries, and only the copy is changed afterwards.
    fixtures::MixedStudy m_study;
    QList<fixtures::MixedEntry> m_entries; // the mixed study, HTJ2K, undefined lengths, deflated

    // Creates the folder if needed and returns its path. Everything lies under m_tmp, so it is
    // removed together with the test object.
    QString dir(const QString& name)
    {
        const QString path = m_tmp.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Rewrites an entry's file with dcmconv's options (same instance, same UIDs).
    void convertEntry(const QString& label, const QStringList& options, const QString& syntax)
    {
        for (fixtures::MixedEntry& e : m_entries) {
            if (e.label != label)
                continue;
            // The name comes from the label alone, so an entry can be converted once: a second
            // call would read and write the same path.
            const QString out = m_tmp.filePath(label + QStringLiteral("-converted.dcm"));
            QString output;
            QVERIFY2(testsupport::runDcmtkTool(QStringLiteral("dcmconv"), options + QStringList{e.path, out}, &output),
                     qPrintable(output));
            // The entry now points at the converted file, so later sends and comparisons use it as
            // the source. The UIDs stay as they were, which keeps the lookup by SOP Instance UID
            // valid.
            e.path = out;
            e.transferSyntaxUid = syntax;
            return;
        }
        QFAIL(qPrintable(label));
    }

    // Returns a reference into m_entries, which appending to the list may invalidate, so it is
    // held only once initTestCase has finished. An unknown label gives the first entry and does
    // not fail by itself, so labels must match exactly.
    const fixtures::MixedEntry& entry(const QString& label) const
    {
        for (const fixtures::MixedEntry& e : m_entries)
            if (e.label == label)
                return e;
        return m_entries.first();
    }

    // Built anew on each call, so it follows the paths that convertEntry has replaced.
    QStringList paths() const
    {
        QStringList out;
        for (const fixtures::MixedEntry& e : m_entries)
            out << e.path;
        return out;
    }

private slots:
    // Qt Test runs this once before the tests and skips them all if it fails. The order matters:
    // the entries are copied first, then extended, and conversions find their entry by label in
    // that copy.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_study = fixtures::writeMixedStudy(dir(QStringLiteral("study")));
        QVERIFY2(m_study.ok(), qPrintable(m_study.error));
        m_entries = m_study.entries;
        QString error;
        // Takes the UID of the mixed study, so the image belongs to the same study as the other
        // entries.
        const fixtures::MixedEntry htj2k =
            fixtures::writeHtj2kImage(m_tmp.filePath(QStringLiteral("mr-htj2k.dcm")), m_study.studyUid, &error);
        QVERIFY2(!htj2k.path.isEmpty(), qPrintable(error));
        m_entries << htj2k;
        // The option -e makes dcmconv write undefined lengths, and +td below writes the deflated
        // syntax. The third argument must name the syntax the options produce, since it becomes
        // the expected value in the tests.
        convertEntry(QStringLiteral("enhanced-mr"), {QStringLiteral("-e")}, UID_LittleEndianExplicitTransferSyntax);
        convertEntry(QStringLiteral("dose-sr"), {QStringLiteral("+td")}, UID_DeflatedExplicitVRLittleEndianTransferSyntax);
        // Guards the fixture itself. If the conversion had written explicit lengths, a sender that
        // re-encodes could produce the same bytes, and the byte comparisons would prove nothing.
        QVERIFY(hasUndefinedLengthSequence(datasetBytes(entry(QStringLiteral("enhanced-mr")).path)));
        // A full-size CT slice: a data set of many fragments.
        fixtures::SeriesPlan plan;
        plan.rows = 512;
        plan.columns = 512;
        // One slice gives one file, which becomes one more entry below.
        plan.slices = 1;
        const fixtures::WrittenSeries large = fixtures::writeSeries(dir(QStringLiteral("large")), plan);
        QCOMPARE(large.files.size(), 1);
        fixtures::MixedEntry ct512;
        ct512.label = QStringLiteral("ct-512");
        ct512.path = large.files.first();
        ct512.sopInstanceUid = pacstest::sopInstanceUidOf(ct512.path);
        // Read back from the file and not assumed, so the expectation follows whatever the fixture
        // writer stores.
        ct512.transferSyntaxUid = storedSyntax(ct512.path);
        ct512.isImage = true;
        m_entries << ct512;
        // The certificates serve every TLS row, so they are made once here.
        QVERIFY2(m_certs.make(&error), qPrintable(error));
    }

    // asStored must agree with scpOptions: +xa makes storescp accept every syntax it knows, and +B
    // makes it write the data set exactly as received. Without +B the receiver could re-encode the
    // file, and a byte difference would say nothing about the sender.
    void sendsEveryFile_data()
    {
        QTest::addColumn<QStringList>("scpOptions");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("asStored");
        QTest::newRow("uncompressed only") << QStringList{} << false << false;
        QTest::newRow("every syntax, bit-preserving") << QStringList{QStringLiteral("+xa"), QStringLiteral("+B")} << false
                                                      << true;
        QTest::newRow("every syntax over TLS") << QStringList{QStringLiteral("+xa"), QStringLiteral("+B")} << true << true;
        QTest::newRow("uncompressed only over TLS") << QStringList{} << true << false;
    }

    // Sends all entries in one call, then judges each received file by the row: same syntax and
    // same bytes where the node takes everything, an uncompressed syntax otherwise. Images are
    // also compared by pixels in every row.
    void sendsEveryFile()
    {
        QFETCH(QStringList, scpOptions);
        QFETCH(bool, tls);
        QFETCH(bool, asStored);
        // Each row gets a folder of its own, so files of an earlier row cannot be counted again.
        // The row "uncompressed only" becomes scp-uncompressed-only.
        const QString out = dir(QStringLiteral("scp-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QStringList args = scpOptions;
        // storescp gets its key and certificate, and -ic tells it not to verify the peer, because
        // this client is given no certificate of its own.
        if (tls)
            args << QStringLiteral("+tls") << m_certs.serverKey << m_certs.serverCert << QStringLiteral("-ic");
        testsupport::StoreScpPeer scp;
        QString error;
        QVERIFY2(scp.start(out, QStringLiteral("STORESCP"), &error, false, false, args), qPrintable(error));
        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORESCP"));
        if (tls) {
            // The client is given the authority's certificate to trust, not the server's own.
            node.tls.enabled = true;
            node.tls.trustedCertificate = m_certs.caCert;
        }
        pacs::Config config;
        config.localAeTitle = QStringLiteral("VIEWER");
        QVERIFY2(pacs::PacsClient::sendStudy(node, config, paths(), &error), qPrintable(error));
        // The receiver is stopped before its folder is read, so no file is still being written.
        scp.stop();

        const QMap<QString, QString> received = bySopInstance(out);
        // A missing file makes the map smaller than the entry list. The loop below then names the
        // entry by its label.
        QCOMPARE(received.size(), m_entries.size());
        for (const fixtures::MixedEntry& e : std::as_const(m_entries)) {
            const QString got = received.value(e.sopInstanceUid);
            QVERIFY2(!got.isEmpty(), qPrintable(e.label));
            const QString syntax = storedSyntax(got);
            const bool highThroughput = e.label == QLatin1String("mr-htj2k"); // no peer of this toolkit takes it
            // The HTJ2K image takes the second branch in every row, so even a node that accepts
            // everything it knows must get that one decoded.
            if (asStored && !highThroughput) {
                QCOMPARE(syntax, e.transferSyntaxUid);
                QVERIFY2(sameDataSet(got, e.path), qPrintable(e.label));
            } else {
                QVERIFY2(isUncompressed(syntax), qPrintable(e.label + QLatin1Char(' ') + syntax));
            }
            // Entries without pixels, such as the structured report, end here, having been checked
            // by syntax and, where stored as sent, by bytes.
            if (!e.isImage)
                continue;
            // Decoded where the node takes uncompressed data only: the pixels our reader gets.
            const j2kfiles::Pixels sent = j2kfiles::decoded(e.path);
            // Both files pass through the same decoder, so a compressed source and its
            // uncompressed copy can be compared byte for byte. Decoding has to succeed on both
            // sides first, otherwise two empty results would look equal.
            const j2kfiles::Pixels arrived = j2kfiles::decoded(got);
            QVERIFY2(sent.ok && arrived.ok, qPrintable(e.label + QLatin1Char(' ') + sent.error + arrived.error));
            QVERIFY2(sent.bytes == arrived.bytes, qPrintable(e.label));
        }
    }

    // Orthanc taking every syntax keeps each file in the one it is stored in; taking uncompressed
    // data only, it gets every file decoded.
    void orthancTakesEveryFile_data()
    {
        // An empty list stands for no restriction; the checks below rely on that meaning too.
        QTest::addColumn<QStringList>("accepted");
        QTest::newRow("every syntax") << QStringList{};
        QTest::newRow("uncompressed only") << QStringList{QStringLiteral(UID_LittleEndianImplicitTransferSyntax),
                                                          QStringLiteral(UID_LittleEndianExplicitTransferSyntax)};
    }

    // Orthanc is asked over HTTP what it holds, so the result does not rest on the client's own
    // report of success.
    void orthancTakesEveryFile()
    {
        QFETCH(QStringList, accepted);
        testsupport::OrthancPeer orthanc;
        testsupport::OrthancOptions options;
        options.acceptedTransferSyntaxes = accepted;
        QString error;
        QVERIFY2(orthanc.start({}, &error, options), qPrintable(error));
        const pacs::ServerEntry node(QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle());
        pacs::Config config;
        config.localAeTitle = QStringLiteral("VIEWER");
        QVERIFY2(pacs::PacsClient::sendStudy(node, config, paths(), &error), qPrintable(error));

        const testsupport::HttpReply list = orthanc.http("GET", QStringLiteral("/instances"));
        QCOMPARE(list.status, 200);
        // These are Orthanc's own identifiers, not DICOM UIDs, so each instance needs a further
        // request to learn its SOP Instance UID.
        const QJsonArray ids = QJsonDocument::fromJson(list.body).array();
        QCOMPARE(ids.size(), m_entries.size());
        QMap<QString, QString> held; // SOP Instance UID -> the syntax Orthanc holds it in
        for (const QJsonValue& id : ids) {
            const QString base = QStringLiteral("/instances/") + id.toString();
            const QJsonObject tags =
                QJsonDocument::fromJson(orthanc.http("GET", base + QStringLiteral("/simplified-tags")).body).object();
            held.insert(tags.value(QStringLiteral("SOPInstanceUID")).toString(),
                        QString::fromLatin1(orthanc.http("GET", base + QStringLiteral("/metadata/TransferSyntax")).body));
        }
        for (const fixtures::MixedEntry& e : std::as_const(m_entries)) {
            QVERIFY2(held.contains(e.sopInstanceUid), qPrintable(e.label));
            const QString syntax = held.value(e.sopInstanceUid);
            // The same rule as in sendsEveryFile: the stored syntax is expected only when nothing
            // is restricted and the image is not HTJ2K.
            if (accepted.isEmpty() && e.label != QLatin1String("mr-htj2k"))
                QVERIFY2(syntax == e.transferSyntaxUid, qPrintable(e.label + QLatin1Char(' ') + syntax));
            else
                QVERIFY2(isUncompressed(syntax), qPrintable(e.label + QLatin1Char(' ') + syntax));
        }
    }

    // A file that cannot go names why, beside the count; the others still go.
    void refusalsNameTheCause()
    {
        // A JPEG 2000 CT whose codestream has lost its start marker: no decoder reads it.
        const QString ct = entry(QStringLiteral("ct")).path;
        // The file is valid at first; only a copy of it is damaged below, so the plain CT can
        // still be sent beside it.
        const QString j2k = m_tmp.filePath(QStringLiteral("ct-j2k.dcm"));
        QString error;
        QVERIFY2(j2kfiles::gdcmJ2k(ct, j2k, false, &error), qPrintable(error));
        QFile source(j2k);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        // FF4F starts a JPEG 2000 codestream and FF51, its size marker, follows at once. Searching
        // for both together makes a chance match elsewhere in the file unlikely; a search that
        // finds nothing gives -1 and fails the next check.
        const int soc = int(bytes.indexOf(QByteArray::fromHex("FF4FFF51")));
        QVERIFY(soc > 0);
        // Four bytes replace four, so every length in the file still holds. It still opens as
        // DICOM and still names JPEG 2000 as its syntax; only the decoding fails.
        bytes.replace(soc, 4, QByteArray(4, '\0'));
        const QString broken = m_tmp.filePath(QStringLiteral("broken-j2k.dcm"));
        QFile out(broken);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing flushes the data, which must be on disk before sendStudy reads the file.
        out.close();

        testsupport::StoreScpPeer scp;
        // CT Image Storage alone, uncompressed.
        QVERIFY2(scp.start(dir(QStringLiteral("scp-refusing")), QStringLiteral("STORESCP"), &error, true), qPrintable(error));
        const pacs::ServerEntry node(QStringLiteral("127.0.0.1"), scp.port(), QStringLiteral("STORESCP"));
        pacs::Config config;
        // The broken file goes first, so the CT behind it shows that a failure does not end the
        // sending. The CT is taken, the broken file and the MR are not: 1 of 3 sent, 2 failed.
        QVERIFY(!pacs::PacsClient::sendStudy(node, config, {broken, ct, entry(QStringLiteral("mr")).path}, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Отправлено 1 из 3 — не удалось отправить 2 файлов:")), qPrintable(error));
        // The message must give both halves of the cause: the server refuses the compression, and
        // the file could not be decompressed to get round that.
        QVERIFY2(error.contains(QStringLiteral("broken-j2k.dcm: сервер не принимает сжатие JPEG 2000, а распаковать файл не удалось")),
                 qPrintable(error));
        // The match starts at the colon, so this check fixes the cause and the class name but not
        // the file name before them.
        QVERIFY2(error.contains(QStringLiteral(": сервер не принимает объекты класса MRImageStorage")), qPrintable(error));
    }

    // C-GET (DCMTK's getscu and our client) and C-MOVE (to storescp keeping what it receives) of
    // instances whose data sets the archive holds with undefined sequence lengths, and deflated:
    // the requester gets the archive's data set bytes.
    void retrievesKeepStoredBytes()
    {
        const QString work = dir(QStringLiteral("minipacs"));
        const QString moved = dir(QStringLiteral("moved"));
        testsupport::StoreScpPeer dest;
        QString error;
        // The destination accepts every syntax and writes bytes as received, so a difference found
        // later comes from the archive's side.
        QVERIFY2(dest.start(moved, QStringLiteral("DEST"), &error, false, false, {QStringLiteral("+xa"), QStringLiteral("+B")}),
                 qPrintable(error));
        // The destination is started first because its port goes into the node list. VIEWER can
        // have port 1: it takes its files over its own C-GET association, so nothing needs to
        // connect back to it.
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("DEST"), dest.port())});
        Server server(work);
        QVERIFY(waitUntilServing(server));
        // References into m_entries stay valid here because no test adds entries.
        const fixtures::MixedEntry& undefinedLengths = entry(QStringLiteral("enhanced-mr"));
        const fixtures::MixedEntry& deflated = entry(QStringLiteral("dose-sr"));
        {
            // Indexed where they lie: the archive serves these very files.
            db::Database index;
            // The block ends the life of this index object before the first retrieve. Only two
            // entries are imported, which is why the whole study later counts 2 instances and not
            // the number of files sent elsewhere.
            QVERIFY(index.open(server.archivePath));
            for (const fixtures::MixedEntry* e : {&undefinedLengths, &deflated}) {
                const auto summary = dicom::DicomFile::readSummary(e->path);
                QVERIFY2(summary && index.importFile(*summary), qPrintable(e->label));
            }
        }
        pacs::Config config;
        config.localAeTitle = QStringLiteral("VIEWER");
        const pacs::ServerEntry archive(QStringLiteral("127.0.0.1"), server.port, kAe, {}, 1);

        // getscu, explicit VR little endian, receiving straight to disk.
        const QString got = dir(QStringLiteral("getscu"));
        // -S selects the study root model and +B writes the data as received. The query names one
        // series, so only the instance with undefined lengths is expected.
        QString output;
        QVERIFY2(runDcmtkTool(QStringLiteral("getscu"),
                              server.peerArgs() << QStringLiteral("-S") << QStringLiteral("+B") << QStringLiteral("-k")
                                                << QStringLiteral("QueryRetrieveLevel=SERIES") << QStringLiteral("-k")
                                                << QStringLiteral("StudyInstanceUID=") + m_study.studyUid
                                                << QStringLiteral("-k")
                                                << QStringLiteral("SeriesInstanceUID=") + undefinedLengths.seriesUid
                                                << QStringLiteral("-od") << got,
                              &output, 60000),
                 qPrintable(output));
        const QMap<QString, QString> byGetscu = bySopInstance(got);
        QCOMPARE(byGetscu.size(), 1);
        // Compared without the pad allowance of sameDataSet, since this data set is not deflated.
        QVERIFY(datasetBytes(byGetscu.value(undefinedLengths.sopInstanceUid)) == datasetBytes(undefinedLengths.path));

        // Our client proposes each stored syntax alone, deflated too.
        const QString ours = dir(QStringLiteral("get-ours"));
        QStringList files;
        int count = 0;
        // Asks for the whole study, so both indexed instances must come back in one call.
        QVERIFY2(pacs::PacsClient::getStudy(archive, config, m_study.studyUid, ours, &count, &error,
                                            [&files](const QString& p) { files << p; }),
                 qPrintable(error));
        const QMap<QString, QString> byClient = bySopInstance(ours);
        QCOMPARE(byClient.size(), 2);

        // movescu only gives the order: the archive itself opens a connection to DEST, which it
        // finds by that name in the configured nodes.
        QVERIFY2(runDcmtkTool(QStringLiteral("movescu"),
                              server.peerArgs() << QStringLiteral("-S") << QStringLiteral("-aem") << QStringLiteral("DEST")
                                                << QStringLiteral("-k") << QStringLiteral("QueryRetrieveLevel=STUDY")
                                                << QStringLiteral("-k") << QStringLiteral("StudyInstanceUID=") + m_study.studyUid,
                              &output, 60000),
                 qPrintable(output));
        // Waits until the server reports the move as done before the destination is stopped;
        // stopping earlier could cut off a file.
        QVERIFY(server.waitForLog(QStringLiteral("C-MOVE выполнен")));
        dest.stop();
        const QMap<QString, QString> byMove = bySopInstance(moved);
        QCOMPARE(byMove.size(), 2);
        for (const fixtures::MixedEntry* e : {&undefinedLengths, &deflated}) {
            // Each instance is checked on both routes. A UID missing from a map gives an empty
            // path, which fails the syntax check.
            for (const QString& path : {byClient.value(e->sopInstanceUid), byMove.value(e->sopInstanceUid)}) {
                QCOMPARE(storedSyntax(path), e->transferSyntaxUid);
                QVERIFY2(sameDataSet(path, e->path), qPrintable(e->label + QLatin1Char(' ') + path));
            }
        }
    }
};

QW_TEST_CLASS(PacsSendTest)
#include "tst_pacs_send.moc"
