#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "pacs/PacsClient.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace minipacstest;

namespace {

// The reading objects of another tool that travel with a study like its images do.
struct ObjectCase {
    const char* name;
    const char* sopClass;
};
const ObjectCase kObjects[] = {
    {"measurement report", UID_Comprehensive3DSRStorage},
    {"presentation state", UID_GrayscaleSoftcopyPresentationStateStorage},
    {"key objects", UID_KeyObjectSelectionDocumentStorage},
    {"segmentation", UID_SegmentationStorage},
    {"structure set", UID_RTStructureSetStorage},
};

QString sopClassOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QString();
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPClassUID, uid);
    return QString::fromLatin1(uid.c_str());
}

} // namespace

// A study of two CT images with a measurement report, a presentation state, a key object
// selection, a segmentation and a structure set: sent to Orthanc by our client, retrieved back by
// C-MOVE and C-GET, and served by the mini PACS to DCMTK's movescu and getscu, the whole study
// arrives every time.
class ReadingObjectsTravelTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_source;
    QString m_studyUid;
    QStringList m_files;
    QMap<QString, QString> m_classOf; // SOP Instance UID -> SOP Class UID of the files sent

    // What a peer received, against what was sent: the same instances, each of its class, and
    // every reading object among them. An empty text when so.
    QString differences(const QString& where, const QStringList& received)
    {
        QMap<QString, QString> got;
        for (const QString& path : received)
            got.insert(pacstest::sopInstanceUidOf(path), sopClassOf(path));
        QStringList problems;
        for (const ObjectCase& c : kObjects) {
            if (!got.values().contains(QString::fromLatin1(c.sopClass)))
                problems << QStringLiteral("no %1").arg(QString::fromLatin1(c.name));
        }
        if (got != m_classOf)
            problems << QStringLiteral("%1 instances of %2").arg(got.size()).arg(m_classOf.size());
        return problems.isEmpty() ? QString() : where + QStringLiteral(": ") + problems.join(QStringLiteral(", "));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_source = m_tmp.filePath(QStringLiteral("src"));
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("TRAVEL^STUDY");
        plan.slices = 2;
        const fixtures::WrittenSeries images = fixtures::writeSeries(m_source + QStringLiteral("/ct"), plan);
        QCOMPARE(images.files.size(), 2);
        m_studyUid = images.studyUid;
        const QStringList objects = fixtures::writeReadingObjects(m_source + QStringLiteral("/objects"), images.files.first());
        QCOMPARE(objects.size(), 3);
        const QStringList segmentations =
            fixtures::writeSegmentationObjects(m_source + QStringLiteral("/segmentations"), images.files.first());
        QCOMPARE(segmentations.size(), 2);
        m_files = images.files + objects + segmentations;
        for (const QString& path : std::as_const(m_files))
            m_classOf.insert(pacstest::sopInstanceUidOf(path), sopClassOf(path));
        const QStringList allObjects = objects + segmentations;
        for (int i = 0; i < int(std::size(kObjects)); ++i)
            QCOMPARE(sopClassOf(allObjects.at(i)), QString::fromLatin1(kObjects[i].sopClass));
    }

    void sentToOrthancAndRetrievedBack()
    {
        testsupport::OrthancPeer orthanc;
        pacs::Config config;
        config.localAeTitle = QStringLiteral("QWTRAVEL");
        const quint16 listenerPort = testsupport::freeLoopbackPort();
        config.localPort = listenerPort;
        QString error;
        QVERIFY2(orthanc.start({{QStringLiteral("qw"), config.localAeTitle, listenerPort}}, &error), qPrintable(error));
        const pacs::ServerEntry server{QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle(), {}, 0};

        // The send path proposes a context for every class it finds in the files.
        QVERIFY2(pacs::PacsClient::sendStudy(server, config, m_files, &error), qPrintable(error));
        const testsupport::HttpReply instances = orthanc.http("GET", QStringLiteral("/instances"));
        QCOMPARE(instances.status, 200);
        QCOMPARE(QJsonDocument::fromJson(instances.body).array().size(), int(m_files.size()));
        QStringList sent = m_classOf.keys();
        sent.sort();
        QCOMPARE(orthanc.sopInstanceUids(m_studyUid), sent);

        // Back by C-MOVE into the storage listener, and by C-GET.
        {
            pacstest::ListenerRun run(config.localPort, config.localAeTitle, m_tmp.filePath(QStringLiteral("moved")),
                                      m_studyUid);
            QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
            QVERIFY2(pacs::PacsClient::moveStudy(server, config, m_studyUid, &error), qPrintable(error));
            QVERIFY(run.finish());
            const QString diff = differences(QStringLiteral("C-MOVE from Orthanc"), run.receivedFiles());
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        QStringList got;
        int count = 0;
        QVERIFY2(pacs::PacsClient::getStudy(server, config, m_studyUid, m_tmp.filePath(QStringLiteral("got")), &count,
                                            &error, [&got](const QString& p) { got << p; }),
                 qPrintable(error));
        const QString diff = differences(QStringLiteral("C-GET from Orthanc"), got);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        orthanc.stop();
    }

    void miniPacsServesThemToMoveAndGet()
    {
        const QString work = m_tmp.filePath(QStringLiteral("minipacs"));
        Server server(work);
        QVERIFY(waitUntilServing(server));
        QString output;
        // storescu's own list of classes lacks the 3D report: it proposes the files' classes.
        QVERIFY2(runDcmtkTool(QStringLiteral("storescu"),
                              server.peerArgs() << QStringLiteral("-R") << QStringLiteral("+sd") << QStringLiteral("+r")
                                                << m_source,
                              &output, 60000),
                 qPrintable(output));
        QVERIFY(server.waitForStored(int(m_files.size())));
        QCOMPARE(server.instancesInArchive(), int(m_files.size()));

        testsupport::StoreScpPeer dest;
        const QString destDir = work + QStringLiteral("/dest");
        QDir().mkpath(destDir);
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("DEST"), &error), qPrintable(error));
        configureNodes({node(QStringLiteral("VIEWER"), 1), node(QStringLiteral("DEST"), dest.port())});

        QVERIFY2(runDcmtkTool(QStringLiteral("movescu"),
                              server.peerArgs() << QStringLiteral("-S") << QStringLiteral("-aem") << QStringLiteral("DEST")
                                                << QStringLiteral("-k") << QStringLiteral("QueryRetrieveLevel=STUDY")
                                                << QStringLiteral("-k") << QStringLiteral("StudyInstanceUID=") + m_studyUid,
                              &output, 60000),
                 qPrintable(output));
        QString diff = differences(QStringLiteral("movescu"), filesUnder(destDir));
        QVERIFY2(diff.isEmpty(), qPrintable(diff + QLatin1Char('\n') + output));

        const QString getDir = work + QStringLiteral("/get");
        QDir().mkpath(getDir);
        QVERIFY2(runDcmtkTool(QStringLiteral("getscu"),
                              server.peerArgs() << QStringLiteral("-S") << QStringLiteral("-k")
                                                << QStringLiteral("QueryRetrieveLevel=STUDY") << QStringLiteral("-k")
                                                << QStringLiteral("StudyInstanceUID=") + m_studyUid
                                                << QStringLiteral("-od") << getDir,
                              &output, 60000),
                 qPrintable(output));
        diff = differences(QStringLiteral("getscu"), filesUnder(getDir));
        QVERIFY2(diff.isEmpty(), qPrintable(diff + QLatin1Char('\n') + output));
    }
};

QW_TEST_CLASS(ReadingObjectsTravelTest)
#include "tst_reading_objects_travel.moc"
