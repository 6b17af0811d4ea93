// The mini PACS as other stations see it: Orthanc and DCMTK's tools query it, retrieve from it
// and send it what a careless or broken modality would.
#include "support/TestMain.h"

#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "dicom/DicomFile.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QFile>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

using namespace minipacstest;

namespace {

QString pydicomFile(const char* name)
{
    return QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/") + QLatin1String(name);
}

QString sopUidOf(const QString& path)
{
    return pacstest::sopInstanceUidOf(path);
}

// Why a copy differs from its original, empty when it does not: every element of the data set
// (the file meta group aside) compared value by value, and the pixels compared decoded where the
// copy travelled in another transfer syntax.
QString differences(const QString& originalPath, const QString& copyPath)
{
    DcmFileFormat original;
    DcmFileFormat copy;
    if (original.loadFile(originalPath.toLocal8Bit().constData()).bad()
        || copy.loadFile(copyPath.toLocal8Bit().constData()).bad())
        return QStringLiteral("unreadable");
    DcmDataset* a = original.getDataset();
    DcmDataset* b = copy.getDataset();
    // Group lengths and trailing padding are what a writer may drop or recompute.
    for (DcmDataset* ds : {a, b}) {
        ds->computeGroupLengthAndPadding(EGL_withoutGL, EPD_noChange);
        ds->findAndDeleteElement(DCM_DataSetTrailingPadding);
    }
    for (unsigned long i = 0; i < a->card(); ++i) {
        DcmElement* mine = a->getElement(i);
        DcmElement* theirs = nullptr;
        if (b->findAndGetElement(mine->getTag(), theirs).bad())
            return QStringLiteral("missing %1").arg(QString::fromLatin1(mine->getTag().toString().c_str()));
        if (mine->getTag() == DCM_PixelData && a->getOriginalXfer() != b->getOriginalXfer())
            continue;
        if (mine->compare(*theirs) != 0)
            return QStringLiteral("differs %1").arg(QString::fromLatin1(mine->getTag().toString().c_str()));
    }
    if (a->card() != b->card())
        return QStringLiteral("%1 elements, copy %2").arg(a->card()).arg(b->card());
    if (a->getOriginalXfer() != b->getOriginalXfer()) {
        for (DcmDataset* ds : {a, b}) {
            if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
                return QStringLiteral("cannot decode");
        }
        DcmElement* pa = nullptr;
        DcmElement* pb = nullptr;
        Uint8* da = nullptr;
        Uint8* db = nullptr;
        a->findAndGetElement(DCM_PixelData, pa);
        b->findAndGetElement(DCM_PixelData, pb);
        if (!pa || !pb || pa->getUint8Array(da).bad() || pb->getUint8Array(db).bad())
            return QStringLiteral("no pixels");
        if (pa->getLength() != pb->getLength() || memcmp(da, db, pa->getLength()) != 0)
            return QStringLiteral("pixels differ");
    }
    return QString();
}

QJsonDocument json(const testsupport::HttpReply& reply)
{
    return QJsonDocument::fromJson(reply.body);
}

// A C-STORE data set in Explicit VR Little Endian as bytes on the wire.
QByteArray encoded(DcmDataset& ds, const QString& scratch)
{
    if (ds.saveFile(scratch.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
        return QByteArray();
    QFile f(scratch);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

int movescu(const Server& server, const QStringList& keys, const QString& destination, QString* output,
            const QStringList& extra = {})
{
    QStringList args = server.peerArgs();
    const bool patientRoot = keys.contains(QStringLiteral("QueryRetrieveLevel=PATIENT"));
    args << QStringLiteral("-d") << (patientRoot ? QStringLiteral("-P") : QStringLiteral("-S"))
         << QStringLiteral("-aem") << destination << extra;
    for (const QString& key : keys)
        args << QStringLiteral("-k") << key;
    runDcmtkTool(QStringLiteral("movescu"), args, output, 120000);
    return lastField(*output, QStringLiteral("DIMSE Status"));
}

} // namespace

class MiniPacsPeerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString dir(const QString& name) { return m_tmp.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        dicom::registerCodecs();
    }

    void init() { configureNodes({}); }

    // Compressed and multi-frame files written by other tools go in, are counted as instances,
    // and come out again equal to the originals: to Orthanc in their own transfer syntax, to a
    // storescp that takes only uncompressed data decoded where the toolkit can.
    void compressedAndMultiFrameInstancesComeBackIntact()
    {
        const QString work = dir(QStringLiteral("codecs"));
        QDir().mkpath(work);
        const char* names[] = {"SC_rgb_jpeg_dcmtk.dcm", "JPEG-lossy.dcm", "JPEG2000.dcm", "693_J2KI.dcm",
                               "MR_small_RLE.dcm",      "rtdose.dcm",     "SC_rgb_rle_2frame.dcm"};
        QHash<QString, QString> originalBySop;
        for (const char* name : names)
            originalBySop.insert(sopUidOf(pydicomFile(name)), pydicomFile(name));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        testsupport::OrthancPeer orthanc;
        QString error;
        QVERIFY2(orthanc.start({{QStringLiteral("minipacs"), kAe, server.port}}, &error), qPrintable(error));
        testsupport::StoreScpPeer plain;
        const QString plainDir = work + QStringLiteral("/plain");
        QVERIFY2(plain.start(plainDir, QStringLiteral("PLAIN"), &error), qPrintable(error));
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(orthanc.aeTitle(), orthanc.dicomPort()),
                        node(QStringLiteral("PLAIN"), plain.port())});

        // Orthanc sends each file in the transfer syntax it was written in.
        QJsonArray uploaded;
        for (const char* name : names) {
            QFile f(pydicomFile(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const auto reply = orthanc.http("POST", QStringLiteral("/instances"), f.readAll());
            QCOMPARE(reply.status, 200);
            uploaded << json(reply).object().value(QStringLiteral("ID"));
        }
        QCOMPARE(orthanc.http("POST", QStringLiteral("/modalities/minipacs/store"), QJsonDocument(uploaded).toJson(), 60000).status,
                 200);
        QVERIFY(server.waitForStored(7));
        QVERIFY(orthanc.clear());
        QString output;

        // The 15-frame RT Dose is one instance, at every level.
        const QString doseUid = sopUidOf(pydicomFile("rtdose.dcm"));
        const auto doseStudy = find(server, {QStringLiteral("QueryRetrieveLevel=STUDY"),
                                             QStringLiteral("StudyInstanceUID=1.2.999.999.99.9.9999.8888"),
                                             QStringLiteral("NumberOfStudyRelatedInstances")},
                                    work);
        QCOMPARE(doseStudy.size(), 1);
        QCOMPARE(value(doseStudy[0], DCM_NumberOfStudyRelatedInstances), QStringLiteral("1"));

        // Orthanc asks at image level for one series and retrieves one of its two instances.
        const QString jpegUid = sopUidOf(pydicomFile("SC_rgb_jpeg_dcmtk.dcm"));
        const QJsonObject imageQuery{
            {QStringLiteral("Level"), QStringLiteral("Instance")},
            {QStringLiteral("Query"),
             QJsonObject{{QStringLiteral("StudyInstanceUID"),
                          QStringLiteral("1.2.826.0.1.3680043.8.498.12406831542731051035295345080039845114")},
                         {QStringLiteral("SeriesInstanceUID"),
                          QStringLiteral("1.2.826.0.1.3680043.8.498.16157229083793556332623330502397121062")},
                         {QStringLiteral("SOPInstanceUID"), QString()}}}};
        const auto asked = orthanc.http("POST", QStringLiteral("/modalities/minipacs/query"), QJsonDocument(imageQuery).toJson());
        QCOMPARE(asked.status, 200);
        const QString query = json(asked).object().value(QStringLiteral("ID")).toString();
        const QJsonArray answers = json(orthanc.http("GET", QStringLiteral("/queries/%1/answers").arg(query))).array();
        QCOMPARE(answers.size(), 2);
        int jpegAnswer = -1;
        for (const QJsonValue& index : answers) {
            const QJsonObject content = json(orthanc.http("GET", QStringLiteral("/queries/%1/answers/%2/content?simplify")
                                                                     .arg(query, index.toString())))
                                            .object();
            if (content.value(QStringLiteral("SOPInstanceUID")).toString() == jpegUid)
                jpegAnswer = index.toString().toInt();
        }
        QVERIFY(jpegAnswer >= 0);
        const QByteArray target = QJsonDocument(QJsonObject{{QStringLiteral("TargetAet"), orthanc.aeTitle()},
                                                            {QStringLiteral("Synchronous"), true}})
                                      .toJson();
        QCOMPARE(orthanc.http("POST", QStringLiteral("/queries/%1/answers/%2/retrieve").arg(query).arg(jpegAnswer), target, 60000).status,
                 200);
        QCOMPARE(json(orthanc.http("GET", QStringLiteral("/instances"))).array().size(), 1);

        // Orthanc asks for every study and retrieves them all.
        const QJsonObject studyQuery{{QStringLiteral("Level"), QStringLiteral("Study")},
                                     {QStringLiteral("Query"), QJsonObject{{QStringLiteral("StudyInstanceUID"), QString()}}}};
        const QString studies =
            json(orthanc.http("POST", QStringLiteral("/modalities/minipacs/query"), QJsonDocument(studyQuery).toJson()))
                .object()
                .value(QStringLiteral("ID"))
                .toString();
        QCOMPARE(json(orthanc.http("GET", QStringLiteral("/queries/%1/answers").arg(studies))).array().size(), 5);
        QCOMPARE(orthanc.http("POST", QStringLiteral("/queries/%1/retrieve").arg(studies), target, 120000).status, 200);
        const QJsonArray held = json(orthanc.http("GET", QStringLiteral("/instances"))).array();
        QCOMPARE(held.size(), 7);
        for (const QJsonValue& id : held) {
            const auto file = orthanc.http("GET", QStringLiteral("/instances/%1/file").arg(id.toString()));
            const QString copyPath = work + QStringLiteral("/orthanc-%1.dcm").arg(id.toString());
            QFile out(copyPath);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.body);
            out.close();
            const QString original = originalBySop.value(sopUidOf(copyPath));
            QVERIFY2(!original.isEmpty(), qPrintable(copyPath));
            const QString why = differences(original, copyPath);
            QVERIFY2(why.isEmpty(), qPrintable(original + QStringLiteral(": ") + why));
        }

        // To a destination that takes only uncompressed data: RLE, JPEG 2000 and the implicit
        // multi-frame file arrive decoded.
        const QString rleUid = sopUidOf(pydicomFile("MR_small_RLE.dcm"));
        const QString j2kUid = sopUidOf(pydicomFile("JPEG2000.dcm"));
        const int status = movescu(server, {QStringLiteral("QueryRetrieveLevel=IMAGE"),
                                            QStringLiteral("SOPInstanceUID=%1\\%2\\%3").arg(rleUid, j2kUid, doseUid)},
                                   QStringLiteral("PLAIN"), &output);
        QCOMPARE(status, 0);
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), 3);
        QCOMPARE(lastField(output, QStringLiteral("Failed Suboperations")), 0);
        const QStringList received = filesUnder(plainDir);
        QCOMPARE(received.size(), 3);
        for (const QString& copy : received) {
            const QString why = differences(originalBySop.value(sopUidOf(copy)), copy);
            QVERIFY2(why.isEmpty(), qPrintable(copy + QStringLiteral(": ") + why));
        }
    }

    // Data sets that cannot be indexed or contradict their command are refused and leave nothing
    // behind; a coerced one is kept with a warning.
    void badDataSetsAreRefused()
    {
        const QString work = dir(QStringLiteral("bad"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        struct Case {
            const char* name;
            std::function<void(DcmDataset&)> change; // null: the bytes below instead
            int status;
            QByteArray raw = {};
        };
        // The raw client's command names CT Image Storage and SOP Instance UID 1.2.3.4.
        const QList<Case> cases = {
            // Nothing but a trailing padding element.
            {"empty data set", nullptr, STATUS_STORE_Error_DataSetDoesNotMatchSOPClass,
             QByteArray("\xFC\xFF\xFC\xFFOB\0\0\0\0\0\0", 12)},
            {"no study UID", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_StudyInstanceUID); },
             STATUS_STORE_Error_DataSetDoesNotMatchSOPClass},
            {"no series UID", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_SeriesInstanceUID); },
             STATUS_STORE_Error_DataSetDoesNotMatchSOPClass},
            {"other SOP class", [](DcmDataset& ds) { ds.putAndInsertString(DCM_SOPClassUID, UID_MRImageStorage); },
             STATUS_STORE_Error_DataSetDoesNotMatchSOPClass},
            {"other SOP instance", [](DcmDataset& ds) { ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.9"); },
             STATUS_STORE_Error_DataSetDoesNotMatchSOPClass},
            // An element whose value runs past the end.
            {"not a data set", nullptr, STATUS_STORE_Error_CannotUnderstand, QByteArray("\x08\x00\x18\x00UI\x40\x00", 8)},
            {"no patient ID", [](DcmDataset& ds) { ds.findAndDeleteElement(DCM_PatientID); },
             STATUS_STORE_Warning_CoercionOfDataElements},
            {"complete", [](DcmDataset&) {}, STATUS_Success},
        };
        fixtures::SeriesPlan plan;
        plan.slices = 1;
        const auto written = fixtures::writeSeries(work + QStringLiteral("/src"), plan);
        for (const Case& c : cases) {
            DcmFileFormat file;
            QVERIFY(file.loadFile(written.files[0].toLocal8Bit().constData()).good());
            DcmDataset& ds = *file.getDataset();
            ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
            QByteArray bytes = c.raw;
            if (c.change) {
                c.change(ds);
                bytes = encoded(ds, work + QStringLiteral("/scratch.dcm"));
            }
            pacstest::RawStoreClient client;
            QVERIFY(client.open(server.port, kAe.toLatin1().constData()));
            QVERIFY(client.sendRawDataset(bytes).good());
            QCOMPARE(client.storeResponseStatus(), c.status);
            client.release();
        }
        // The two kept data sets are one instance: one file, one archive entry.
        QVERIFY(server.waitForStored(2));
        QCOMPARE(filesUnder(server.root).size(), 1);
        db::Database archive;
        QVERIFY(archive.open(server.archivePath));
        QCOMPARE(archive.allStudies().size(), 1);
        QCOMPARE(archive.sopInstancesForStudy(written.studyUid).size(), 1);
        QCOMPARE(server.log().filter(QStringLiteral("отклонён")).size(), 6);
    }

    // A second copy of an instance replaces the first; a copy that moves it to another study
    // removes the superseded file once the new one is indexed; an identical copy changes nothing.
    void oneFilePerInstance()
    {
        const QString work = dir(QStringLiteral("dup"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        configureNodes({node(QStringLiteral("VIEWER"), 1)});
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const auto written = fixtures::writeSeries(work + QStringLiteral("/src"), plan);
        QString output;
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        QVERIFY(server.waitForStored(3));
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        QVERIFY(echo(server));
        QCOMPARE(filesUnder(server.root).size(), 3);

        // A corrected copy (new study description) replaces the stored file under the same name.
        QVERIFY2(runDcmtkTool(QStringLiteral("dcmodify"), {QStringLiteral("-nb"), QStringLiteral("-m"),
                                                           QStringLiteral("StudyDescription=CORRECTED"), written.files[0]},
                              &output),
                 qPrintable(output));
        const int before = server.stored().size();
        QVERIFY2(runDcmtkTool(QStringLiteral("storescu"), server.peerArgs() << written.files[0], &output), qPrintable(output));
        QVERIFY(server.waitForStored(before + 1));
        QCOMPARE(filesUnder(server.root).size(), 3);

        // The same instance under another study: the old file goes, the archive follows.
        const QString sop = sopUidOf(written.files[1]);
        QVERIFY2(runDcmtkTool(QStringLiteral("dcmodify"), {QStringLiteral("-nb"), QStringLiteral("-m"),
                                                           QStringLiteral("StudyInstanceUID=1.2.3.777"), written.files[1]},
                              &output),
                 qPrintable(output));
        QVERIFY2(runDcmtkTool(QStringLiteral("storescu"), server.peerArgs() << written.files[1], &output), qPrintable(output));
        QVERIFY(server.waitForStored(before + 2));
        const QStringList files = filesUnder(server.root);
        QCOMPARE(files.size(), 3);
        db::Database archive;
        QVERIFY(archive.open(server.archivePath));
        const auto row = archive.sopInstance(sop);
        QVERIFY(row.has_value());
        QCOMPARE(row->filePath, QStringLiteral("%1/1.2.3.777/%2.dcm").arg(server.root, sop));
        QVERIFY(files.contains(row->filePath));
        const auto names = find(server, {QStringLiteral("QueryRetrieveLevel=STUDY"),
                                         QStringLiteral("StudyInstanceUID=") + written.studyUid,
                                         QStringLiteral("StudyDescription")},
                                work);
        QCOMPARE(names.size(), 1);
        QCOMPARE(value(names[0], DCM_StudyDescription), QStringLiteral("CORRECTED"));
    }

    // Copies of instances the archive already holds follow its rule for stored copies: identical
    // ones sent twice leave no file behind, and a copy that cannot be read is refused without
    // touching the stored file.
    void receivedCopiesOfStoredInstances()
    {
        const QString work = dir(QStringLiteral("copies"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        fixtures::SeriesPlan plan;
        plan.slices = 3;
        const auto local = fixtures::writeSeries(work + QStringLiteral("/local"), plan);
        {
            db::Database archive;
            QVERIFY(archive.open(server.archivePath));
            QList<dicom::DicomFileSummary> summaries;
            for (const QString& f : local.files)
                summaries << *dicom::DicomFile::readSummary(f);
            QCOMPARE(archive.importFiles(summaries), 3);
        }
        QString output;
        for (int round = 1; round <= 2; ++round) {
            QVERIFY2(storeFolder(server, work + QStringLiteral("/local"), &output), qPrintable(output));
            QVERIFY(server.waitForStored(3 * round));
            QCOMPARE(filesUnder(server.root), QStringList());
        }
        db::Database archive;
        QVERIFY(archive.open(server.archivePath));
        QCOMPARE(archive.sopInstance(sopUidOf(local.files[0]))->filePath, local.files[0]);

        // The same study, now received first: then a copy without its pixel data.
        plan.studyUid = fixtures::newUid();
        plan.seriesUid.clear();
        const auto sent = fixtures::writeSeries(work + QStringLiteral("/sent"), plan);
        QVERIFY2(storeFolder(server, work + QStringLiteral("/sent"), &output), qPrintable(output));
        QVERIFY(server.waitForStored(9));
        const QStringList received = filesUnder(server.root);
        QCOMPARE(received.size(), 3);
        QFile before(received[0]);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        before.close();
        const QString sop = sopUidOf(received[0]);
        QString damaged;
        for (const QString& f : sent.files)
            if (sopUidOf(f) == sop)
                damaged = f;
        QVERIFY2(runDcmtkTool(QStringLiteral("dcmodify"), {QStringLiteral("-nb"), QStringLiteral("-e"),
                                                           QStringLiteral("(7fe0,0010)"), damaged},
                              &output),
                 qPrintable(output));
        runDcmtkTool(QStringLiteral("storescu"), server.peerArgs() << damaged, &output);
        QVERIFY2(server.waitForLog(QStringLiteral("отклонён")),
                 qPrintable(server.log().join(QLatin1Char('\n')) + QLatin1Char('\n') + output));
        QCOMPARE(filesUnder(server.root), received);
        QFile after(received[0]);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), stored);
        QCOMPARE(archive.sopInstance(sop)->filePath, received[0]);
    }

    // Queries and retrieves at every level, with the keys the standard requires matched and
    // returned; what the standard does not allow is refused; a C-CANCEL stops a move.
    void levelsKeysAndCancel()
    {
        const QString work = dir(QStringLiteral("levels"));
        fixtures::SeriesPlan plan;
        plan.slices = 100;
        plan.customize = [](DcmDataset& ds, int) { ds.putAndInsertString(DCM_StudyID, "S-42"); };
        const auto written = fixtures::writeSeries(work + QStringLiteral("/src"), plan);
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QString output;
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        QVERIFY(server.waitForStored(100));
        testsupport::StoreScpPeer dest;
        const QString destDir = work + QStringLiteral("/dest");
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("DEST"), &error), qPrintable(error));
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("DEST"), dest.port())});
        QStringList sops;
        for (const QString& f : written.files)
            sops << sopUidOf(f);
        const QString study = QStringLiteral("StudyInstanceUID=") + written.studyUid;
        const QString series = QStringLiteral("SeriesInstanceUID=") + written.seriesUid;

        struct FindCase {
            const char* name;
            QStringList keys;
            DcmTagKey compared;
            QStringList expected;
        };
        const QList<FindCase> finds = {
            {"study ID matched", {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyID=S-4*")}, DCM_StudyID,
             {QStringLiteral("S-42")}},
            {"study ID not matched", {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyID=S-43")},
             DCM_StudyID, {}},
            {"study time range", {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyTime=1000-1030")},
             DCM_StudyTime, {QStringLiteral("101500")}},
            {"patient ID at series level", {QStringLiteral("QueryRetrieveLevel=SERIES"), study, QStringLiteral("PatientID")},
             DCM_PatientID, {QStringLiteral("P0001")}},
            {"series instance count", {QStringLiteral("QueryRetrieveLevel=SERIES"), study,
                                       QStringLiteral("NumberOfSeriesRelatedInstances")},
             DCM_NumberOfSeriesRelatedInstances, {QStringLiteral("100")}},
            {"image by number", {QStringLiteral("QueryRetrieveLevel=IMAGE"), study, series, QStringLiteral("InstanceNumber=7"),
                                 QStringLiteral("SOPClassUID")},
             DCM_SOPInstanceUID, {sops[6]}},
            {"image class", {QStringLiteral("QueryRetrieveLevel=IMAGE"), study, series, QStringLiteral("SOPInstanceUID=") + sops[0],
                             QStringLiteral("SOPClassUID"), QStringLiteral("InstanceNumber")},
             DCM_SOPClassUID, {QString::fromLatin1(UID_CTImageStorage)}},
        };
        for (const FindCase& c : finds) {
            QStringList expected = c.expected;
            expected.sort();
            const QStringList got = values(find(server, c.keys, work, &output), c.compared);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1: %2\n%3").arg(QLatin1String(c.name), got.join(QLatin1Char(',')), output)));
        }
        // Patient level belongs to the Patient Root model only; the Study Root one refuses it.
        QStringList studyRootPatient = server.peerArgs();
        studyRootPatient << QStringLiteral("-d") << QStringLiteral("-S") << QStringLiteral("-k") << QStringLiteral("QueryRetrieveLevel=PATIENT");
        runDcmtkTool(QStringLiteral("findscu"), studyRootPatient, &output);
        QVERIFY2(output.contains(QStringLiteral("0xc000")), qPrintable(output));

        struct MoveCase {
            const char* name;
            QStringList keys;
            QStringList extra;
            int status;
            int files; // at the destination afterwards, in all
        };
        const QList<MoveCase> moves = {
            {"one image", {QStringLiteral("QueryRetrieveLevel=IMAGE"), study, series, QStringLiteral("SOPInstanceUID=") + sops[4]},
             {}, 0x0000, 1},
            {"three images", {QStringLiteral("QueryRetrieveLevel=IMAGE"), study, series,
                              QStringLiteral("SOPInstanceUID=%1\\%2\\%3").arg(sops[10], sops[11], sops[12])},
             {}, 0x0000, 4},
            {"no level", {study}, {}, 0xC000, 4},
            {"patient level in the study model", {QStringLiteral("PatientID=P0001")}, {QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=PATIENT")}, 0xC000, 4},
        };
        for (const MoveCase& c : moves) {
            QStringList args = server.peerArgs();
            args << QStringLiteral("-d") << QStringLiteral("-S") << QStringLiteral("-aem") << QStringLiteral("DEST") << c.extra;
            for (const QString& key : c.keys)
                args << QStringLiteral("-k") << key;
            runDcmtkTool(QStringLiteral("movescu"), args, &output, 60000);
            QVERIFY2(lastField(output, QStringLiteral("DIMSE Status")) == c.status, qPrintable(QLatin1String(c.name) + output));
            QVERIFY2(filesUnder(destDir).size() == c.files, c.name);
            if (c.status == 0)
                QVERIFY2(!output.contains(QStringLiteral("Remaining Suboperations : 0")), c.name); // not in a final response
        }
        QStringList moved;
        for (const QString& f : filesUnder(destDir))
            moved << sopUidOf(f);
        moved.sort();
        QStringList asked{sops[4], sops[10], sops[11], sops[12]};
        asked.sort();
        QCOMPARE(moved, asked);

        // Cancelled after the second pending response: the move stops, says so, and every file
        // that reached the destination is counted.
        QDir(destDir).removeRecursively();
        QDir().mkpath(destDir);
        const int status = movescu(server, {QStringLiteral("QueryRetrieveLevel=STUDY"), study}, QStringLiteral("DEST"), &output,
                                   {QStringLiteral("--cancel"), QStringLiteral("2")});
        QCOMPARE(status, 0xFE00);
        const int completed = lastField(output, QStringLiteral("Completed Suboperations"));
        QVERIFY2(completed >= 2 && completed < 100, qPrintable(output));
        QCOMPARE(filesUnder(destDir).size(), completed);
        QVERIFY(server.waitForLog(QStringLiteral("отменён")));
    }

    // A destination that aborts on the first file, and a requester that goes away mid-move: the
    // standard's statuses, the instances named, and nothing more sent than was under way.
    void abortedAssociationsEndTheMove()
    {
        const QString work = dir(QStringLiteral("aborts"));
        fixtures::SeriesPlan plan;
        plan.slices = 200;
        plan.rows = 128;
        plan.columns = 128;
        const auto written = fixtures::writeSeries(work + QStringLiteral("/src"), plan);
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QString output;
        QVERIFY2(storeFolder(server, work + QStringLiteral("/src"), &output), qPrintable(output));
        QVERIFY(server.waitForStored(200));

        QProcess broken;
        const quint16 brokenPort = testsupport::freeLoopbackPort();
        broken.setProcessEnvironment(testsupport::peerEnvironment());
        broken.start(QStringLiteral("storescp"), {QStringLiteral("--abort-after"), QStringLiteral("-aet"), QStringLiteral("BROKEN"),
                                                  QStringLiteral("-od"), work, QString::number(brokenPort)});
        QVERIFY(broken.waitForStarted(10000));
        QDeadlineTimer up(10000);
        while (!runDcmtkTool(QStringLiteral("echoscu"), {QStringLiteral("-aec"), QStringLiteral("BROKEN"), QStringLiteral("127.0.0.1"),
                                                         QString::number(brokenPort)})
               && !up.hasExpired())
            QThread::msleep(50);
        testsupport::StoreScpPeer dest;
        const QString destDir = work + QStringLiteral("/dest");
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("DEST"), &error), qPrintable(error));
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("BROKEN"), brokenPort),
                        node(QStringLiteral("DEST"), dest.port())});
        const QString study = QStringLiteral("StudyInstanceUID=") + written.studyUid;

        // Every sub-operation failed: 0xA702, and the failed list names them.
        QCOMPARE(movescu(server, {QStringLiteral("QueryRetrieveLevel=STUDY"), study}, QStringLiteral("BROKEN"), &output), 0xA702);
        QCOMPARE(lastField(output, QStringLiteral("Completed Suboperations")), 0);
        QCOMPARE(lastField(output, QStringLiteral("Failed Suboperations")), 200);
        QVERIFY(output.contains(sopUidOf(written.files.constLast())));

        // The requester is killed once the first files arrive: the move stops short.
        QProcess mover;
        mover.setProcessEnvironment(testsupport::peerEnvironment());
        mover.start(QStringLiteral("movescu"), server.peerArgs() << QStringLiteral("-S") << QStringLiteral("-aem")
                                                                 << QStringLiteral("DEST") << QStringLiteral("-k")
                                                                 << QStringLiteral("QueryRetrieveLevel=STUDY")
                                                                 << QStringLiteral("-k") << study);
        QVERIFY(mover.waitForStarted(10000));
        QDeadlineTimer first(30000);
        while (filesUnder(destDir).isEmpty() && !first.hasExpired())
            QThread::msleep(1);
        mover.kill();
        mover.waitForFinished(5000);
        QVERIFY(server.waitForLog(QStringLiteral("C-MOVE от VIEWER: 200 файлов")));
        QThread::msleep(1000);
        const int arrived = int(filesUnder(destDir).size());
        QVERIFY2(arrived > 0 && arrived < 200, qPrintable(QString::number(arrived)));
        QVERIFY(echo(server));
    }
};

QW_TEST_CLASS(MiniPacsPeerTest)
#include "tst_minipacs_peer.moc"
