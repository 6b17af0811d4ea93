#include "support/TestMain.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestCertificates.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "db/SettingsStore.h"
#include "pacs/PacsClient.h"
#include "pacs/pacs.h"
#include "pacs/tlskeys.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using testsupport::runDcmtkTool;
using testsupport::TestCertificates;

// DICOM over TLS against real peers: Orthanc with its DICOM TLS on, DCMTK's tools against the
// mini PACS's TLS port, and storescp showing certificates we must refuse.
class DicomTlsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    TestCertificates m_certs;
    fixtures::WrittenSeries m_study;

    QString dir(const QString& name)
    {
        const QString path = m_tmp.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    pacs::TlsNode trusting(const QString& trusted, bool withClientCertificate = true) const
    {
        pacs::TlsNode tls;
        tls.enabled = true;
        tls.trustedCertificate = trusted;
        if (withClientCertificate) {
            tls.certificate = m_certs.clientCert;
            tls.privateKey = m_certs.clientKey;
        }
        return tls;
    }

    pacs::TlsService service(int port) const
    {
        return {port, m_certs.serverCert, m_certs.serverKey, m_certs.caCert};
    }

    // DCMTK's TLS options for a tool that shows the given certificate and trusts our CA.
    QStringList toolTls(const QString& key, const QString& cert) const
    {
        return {QStringLiteral("+tls"), key, cert, QStringLiteral("+cf"), m_certs.caCert};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_certs.make(&error), qPrintable(error));
        // Certificates of our CA for names: the right one, another host's (its common name is
        // ours, which must not count beside a subjectAltName), another address, a name in the
        // common name alone.
        QVERIFY2(m_certs.issue(QStringLiteral("dns-localhost"), QStringLiteral("localhost"), QStringLiteral("DNS:localhost"),
                               &error),
                 qPrintable(error));
        QVERIFY2(m_certs.issue(QStringLiteral("dns-other"), QStringLiteral("localhost"),
                               QStringLiteral("DNS:otherhost.example"), &error),
                 qPrintable(error));
        QVERIFY2(m_certs.issue(QStringLiteral("ip-other"), QStringLiteral("127.0.0.2"), QStringLiteral("IP:127.0.0.2"), &error),
                 qPrintable(error));
        QVERIFY2(m_certs.issue(QStringLiteral("cn-localhost"), QStringLiteral("localhost"), QString(), &error),
                 qPrintable(error));
        fixtures::SeriesPlan plan;
        plan.slices = 4;
        m_study = fixtures::writeSeries(dir(QStringLiteral("study")), plan);
    }

    void cleanup() { pacs::tlskeys::forgetPasswords(); }

    // Echo, find, get, move and store with Orthanc over TLS, both ends showing certificates of
    // one CA; the move comes back to our listener's TLS port. Our key is encrypted: it works
    // once its password is known to the session, and not before.
    void orthancOverTls()
    {
        const int listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancPeer orthanc;
        testsupport::OrthancOptions options;
        options.dicomTlsCertificate = m_certs.serverCert;
        options.dicomTlsKey = m_certs.serverKey;
        options.dicomTlsTrusted = m_certs.caCert;
        QString error;
        QVERIFY2(orthanc.start({{QStringLiteral("us"), QStringLiteral("TLSTEST"), quint16(listenerPort), true}}, &error,
                               options),
                 qPrintable(error));
        QVERIFY2(orthanc.storeFolder(dir(QStringLiteral("study")), &error), qPrintable(error));

        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), orthanc.dicomPort(), orthanc.aeTitle(),
                               QStringLiteral("Архив TLS"));
        node.tls = trusting(m_certs.caCert);
        node.tls.privateKey = m_certs.clientEncryptedKey;
        pacs::Config config;
        config.localAeTitle = QStringLiteral("TLSTEST");

        QVERIFY(!pacs::PacsClient::testConnection(node, config, &error));
        QVERIFY2(error.contains(QStringLiteral("защищён паролем")), qPrintable(error));
        pacs::tlskeys::rememberPassword(node.tls.privateKey, "wrong");
        QVERIFY(!pacs::PacsClient::testConnection(node, config, &error));
        QVERIFY2(error.contains(QStringLiteral("неверный пароль")), qPrintable(error));
        pacs::tlskeys::rememberPassword(node.tls.privateKey, TestCertificates::encryptedKeyPassword());

        error.clear();
        QVERIFY2(pacs::PacsClient::testConnection(node, config, &error), qPrintable(error));
        const QList<pacs::StudyResult> studies = pacs::PacsClient::findStudies(node, config, {}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(studies.size(), 1);
        QCOMPARE(studies.first().studyInstanceUid, m_study.studyUid);

        int received = 0;
        QVERIFY2(pacs::PacsClient::getStudy(node, config, m_study.studyUid, dir(QStringLiteral("got")), &received, &error),
                 qPrintable(error));
        QCOMPARE(QDir(dir(QStringLiteral("got"))).entryList(QDir::Files).size(), 4);

        // Without a TLS port of ours the node would have nowhere safe to deliver: refused up front.
        QVERIFY(!pacs::PacsClient::moveStudy(node, config, m_study.studyUid, &error));
        QVERIFY2(error.contains(QStringLiteral("TLS-порт приёма")), qPrintable(error));
        config.listenerTls = service(listenerPort);
        {
            pacstest::ListenerRun run(config.localPort, config.localAeTitle, dir(QStringLiteral("moved")), m_study.studyUid,
                                      {}, config.listenerTls);
            QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
            QVERIFY2(pacs::PacsClient::moveStudy(node, config, m_study.studyUid, &error), qPrintable(error));
            QVERIFY(run.finish());
        }
        QCOMPARE(QDir(dir(QStringLiteral("moved"))).entryList(QDir::Files).size(), 4);

        fixtures::SeriesPlan other;
        other.slices = 2;
        const auto sent = fixtures::writeSeries(dir(QStringLiteral("to-send")), other);
        QVERIFY2(pacs::PacsClient::sendStudy(node, config, sent.files, &error), qPrintable(error));
        QCOMPARE(orthanc.sopInstanceUids(sent.studyUid).size(), 2);

        // Orthanc asks for our certificate: without one the association is refused, not downgraded,
        // and the message says what is missing.
        node.tls = trusting(m_certs.caCert, false);
        QVERIFY(!pacs::PacsClient::testConnection(node, config, &error));
        QVERIFY2(error.contains(QStringLiteral("Архив TLS")) && error.contains(QStringLiteral("требует сертификат клиента")),
                 qPrintable(error));
    }

    // Certificates we must not accept, and ones we pinned: storescp over TLS shows each; a refusal
    // names the node and OpenSSL's reason (for a certificate of another host, the host as the node
    // is set up and the certificate's names), and nothing reaches the peer's folder.
    void serverCertificateChecked_data()
    {
        QTest::addColumn<QString>("certName");
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<bool>("peerTls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason"); // empty: accepted
        const QString ip = QStringLiteral("127.0.0.1");
        const QString name = QStringLiteral("localhost");
        QTest::newRow("other CA") << "other-server" << "ca.pem" << true << ip << "центром сертификации, которому нет доверия";
        QTest::newRow("expired") << "expired" << "ca.pem" << true << ip << "срок действия сертификата истёк";
        QTest::newRow("self-signed") << "self-signed" << "ca.pem" << true << ip << "самоподписанный сертификат";
        QTest::newRow("plain peer") << "server" << "ca.pem" << false << ip << "защищённое соединение";
        QTest::newRow("pinned self-signed") << "self-signed" << "self-signed.pem" << true << ip << "";
        QTest::newRow("CA-signed, address") << "server" << "ca.pem" << true << ip << "";
        QTest::newRow("CA-signed, name") << "dns-localhost" << "ca.pem" << true << name << "";
        QTest::newRow("name only in common name") << "cn-localhost" << "ca.pem" << true << name << "";
        QTest::newRow("another host") << "dns-other" << "ca.pem" << true << name
                                       << "выдан для otherhost.example, а узел указан как «localhost»";
        QTest::newRow("another address") << "ip-other" << "ca.pem" << true << ip
                                         << "выдан для 127.0.0.2, а узел указан как «127.0.0.1»";
        QTest::newRow("name, node by address") << "dns-localhost" << "ca.pem" << true << ip
                                               << "выдан для localhost, а узел указан как «127.0.0.1»";
        QTest::newRow("pinned, another host") << "dns-other" << "dns-other.pem" << true << name << "";
    }
    void serverCertificateChecked()
    {
        QFETCH(QString, certName);
        QFETCH(QString, trusted);
        QFETCH(bool, peerTls);
        QFETCH(QString, host);
        QFETCH(QString, reason);
        const QString out = dir(QStringLiteral("scp-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QStringList tls;
        if (peerTls)
            tls << QStringLiteral("+tls") << m_certs.path(certName + QStringLiteral(".key"))
                << m_certs.path(certName + QStringLiteral(".pem")) << QStringLiteral("-ic");
        testsupport::StoreScpPeer scp;
        QString error;
        QVERIFY2(scp.start(out, QStringLiteral("TLSSCP"), &error, false, false, tls), qPrintable(error));
        pacs::ServerEntry node(host, scp.port(), QStringLiteral("TLSSCP"), QStringLiteral("Узел проверки"));
        node.tls = trusting(m_certs.path(trusted), false);
        pacs::Config config;
        const bool ok = pacs::PacsClient::sendStudy(node, config, m_study.files, &error);
        if (reason.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(QDir(out).entryList(QDir::Files).size(), m_study.files.size());
            return;
        }
        QVERIFY(!ok);
        qInfo().noquote() << error;
        QVERIFY2(error.contains(QStringLiteral("Узел проверки")) && error.contains(reason, Qt::CaseInsensitive),
                 qPrintable(error));
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 0);
    }

    // DCMTK's tools on the mini PACS's TLS port, which asks for client certificates of our CA,
    // while the plain port keeps serving; a C-MOVE to a TLS node (storescp asking for our
    // certificate) goes out over TLS. A client with a certificate of another CA is refused and
    // stores nothing.
    void miniPacsTlsPort()
    {
        using namespace minipacstest;
        const int tlsPort = testsupport::freeLoopbackPort();
        Server server(dir(QStringLiteral("minipacs")), kAe, service(tlsPort));
        QVERIFY(waitUntilServing(server)); // plain echo
        QVERIFY(server.waitForLog(QStringLiteral("TLS-порт %1").arg(tlsPort)));

        testsupport::StoreScpPeer dest;
        const QString destDir = dir(QStringLiteral("dest"));
        QString error;
        QVERIFY2(dest.start(destDir, QStringLiteral("DEST"), &error, false, false,
                            toolTls(m_certs.serverKey, m_certs.serverCert)),
                 qPrintable(error));
        pacs::ServerEntry destNode = node(QStringLiteral("DEST"), dest.port());
        destNode.tls = trusting(m_certs.caCert);
        configureNodes({node(QStringLiteral("VIEWER"), 1), destNode});

        const QStringList address{QStringLiteral("-aet"), QStringLiteral("VIEWER"), QStringLiteral("-aec"), kAe,
                                  QStringLiteral("127.0.0.1"), QString::number(tlsPort)};
        const QStringList client = toolTls(m_certs.clientKey, m_certs.clientCert);
        QString output;
        QVERIFY2(runDcmtkTool(QStringLiteral("echoscu"), client + address, &output, 30000), qPrintable(output));
        QVERIFY2(runDcmtkTool(QStringLiteral("storescu"),
                              client + address + QStringList{QStringLiteral("+sd"), dir(QStringLiteral("study"))}, &output,
                              60000),
                 qPrintable(output));
        QVERIFY(server.waitForStored(4));
        const QStringList studyKeys{QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                                    QStringLiteral("StudyInstanceUID=") + m_study.studyUid};
        QVERIFY2(runDcmtkTool(QStringLiteral("findscu"), client + QStringList{QStringLiteral("-S")} + studyKeys + address,
                              &output, 30000),
                 qPrintable(output));
        QVERIFY2(output.contains(m_study.studyUid) || output.contains(QStringLiteral("Find Response: 1")),
                 qPrintable(output));
        // movescu of this toolkit version has no TLS: our own client asks for the move, over TLS.
        pacs::ServerEntry miniPacs(QStringLiteral("127.0.0.1"), tlsPort, kAe, QStringLiteral("Мини-PACS"));
        miniPacs.tls = trusting(m_certs.caCert);
        pacs::Config mover;
        mover.localAeTitle = QStringLiteral("VIEWER");
        mover.moveDestinationAeTitle = QStringLiteral("DEST");
        mover.listenerTls = service(tlsPort); // the check that a TLS node has somewhere safe to deliver
        QVERIFY2(pacs::PacsClient::moveStudy(miniPacs, mover, m_study.studyUid, &error), qPrintable(error));
        QCOMPARE(filesUnder(destDir).size(), 4);

        const QStringList stranger = toolTls(m_certs.otherServerKey, m_certs.otherServerCert);
        QVERIFY(!runDcmtkTool(QStringLiteral("storescu"),
                              stranger + address + QStringList{QStringLiteral("+sd"), dir(QStringLiteral("to-send"))},
                              &output, 30000));
        QVERIFY(server.waitForLog(QStringLiteral("сертификат клиента не прошёл проверку")));
        QCOMPARE(server.stored().size(), 4);
        QVERIFY(echo(server)); // the plain port is still there
        configureNodes({});
    }

    // A server that requires a client certificate from a node set up without one: the message
    // says so, on our side and, for the mini PACS's port, in its log.
    void missingClientCertificateNamed_data()
    {
        QTest::addColumn<bool>("miniPacs"); // else storescp
        QTest::newRow("storescp") << false;
        QTest::newRow("mini PACS") << true;
    }
    void missingClientCertificateNamed()
    {
        QFETCH(bool, miniPacs);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QString error;
        std::unique_ptr<minipacstest::Server> server;
        testsupport::StoreScpPeer scp;
        int port = 0;
        QString ae = QStringLiteral("TLSSCP");
        if (miniPacs) {
            port = testsupport::freeLoopbackPort();
            server = std::make_unique<minipacstest::Server>(dir(QStringLiteral("need-cert-") + tag), minipacstest::kAe,
                                                            service(port));
            QVERIFY(server->waitForLog(QStringLiteral("TLS-порт %1").arg(port)));
            ae = minipacstest::kAe;
        } else {
            QVERIFY2(scp.start(dir(QStringLiteral("need-cert-") + tag), ae, &error, false, false,
                               toolTls(m_certs.serverKey, m_certs.serverCert) << QStringLiteral("-rc")),
                     qPrintable(error));
            port = scp.port();
        }
        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), port, ae, QStringLiteral("Узел с сертификатами"));
        node.tls = trusting(m_certs.caCert, false);
        QVERIFY(!pacs::PacsClient::testConnection(node, pacs::Config(), &error));
        qInfo().noquote() << error;
        QVERIFY2(error.contains(QStringLiteral("Узел с сертификатами"))
                     && error.contains(QStringLiteral("сервер требует сертификат клиента — укажите его в настройках узла")),
                 qPrintable(error));
        if (server)
            QVERIFY2(server->waitForLog(QStringLiteral("клиент не предъявил сертификат")),
                     qPrintable(server->log().join('\n')));
    }

    // Node TLS settings round-trip; settings written before TLS load as plain; no password ever
    // reaches the settings file; key files others can read are refused.
    void settingsAndKeys()
    {
        db::SettingsStore store(m_tmp.filePath(QStringLiteral("settings.conf")));
        {
            const auto s = store.open();
            s->beginGroup(QStringLiteral("pacs"));
            s->beginWriteArray(QStringLiteral("servers"));
            s->setArrayIndex(0);
            s->setValue(QStringLiteral("host"), QStringLiteral("old.local"));
            s->setValue(QStringLiteral("port"), 104);
            s->setValue(QStringLiteral("aeTitle"), QStringLiteral("OLD"));
            s->endArray();
            s->endGroup();
        }
        pacs::Config config = pacs::loadConfig();
        QCOMPARE(config.servers.size(), 1);
        QVERIFY(!config.servers.first().usesTls());
        QVERIFY(!config.listenerTls.enabled());

        config.servers.first().tls = trusting(m_certs.caCert);
        config.servers.first().tls.privateKey = m_certs.clientEncryptedKey;
        config.listenerTls = service(2762);
        pacs::tlskeys::rememberPassword(m_certs.clientEncryptedKey, TestCertificates::encryptedKeyPassword());
        QString error;
        QVERIFY2(pacs::saveConfig(config, &error), qPrintable(error));
        const pacs::Config back = pacs::loadConfig();
        QVERIFY(back.servers.first().usesTls());
        QCOMPARE(back.servers.first().tls.trustedCertificate, m_certs.caCert);
        QCOMPARE(back.servers.first().tls.privateKey, m_certs.clientEncryptedKey);
        QCOMPARE(back.listenerTls.port, 2762);
        QCOMPARE(back.listenerTls.clientCa, m_certs.caCert);
        store.sync();
        QFile file(store.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(TestCertificates::encryptedKeyPassword()));

        QVERIFY(pacs::tlskeys::checkKeyFile(m_certs.clientKey).isEmpty());
        const QString shared = m_tmp.filePath(QStringLiteral("shared.key"));
        QVERIFY(QFile::copy(m_certs.clientKey, shared));
        QVERIFY(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(pacs::tlskeys::checkKeyFile(shared).contains(QStringLiteral("доступен другим пользователям")));
        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), 1, QStringLiteral("X"), QStringLiteral("Узел"));
        node.tls = trusting(m_certs.caCert);
        node.tls.privateKey = shared;
        QVERIFY(!pacs::PacsClient::testConnection(node, pacs::Config(), &error));
        QVERIFY2(error.contains(QStringLiteral("chmod 600")), qPrintable(error));
    }
};

QW_TEST_CLASS(DicomTlsTest)
#include "tst_dicom_tls.moc"
