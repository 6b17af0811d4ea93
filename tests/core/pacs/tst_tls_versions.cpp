#include "support/TestMain.h"

#include "support/DicomPeers.h"
#include "support/TestCertificates.h"
#include "MiniPacsTestServer.h"
#include "PacsTestSupport.h"

#include "pacs/PacsClient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::TestCertificates;

namespace {

// A TLS peer pinned to one protocol version that itself allows the old ones (security level 0,
// as Debian's default would refuse TLS 1.0 and 1.1 on its own side before our end is reached).
// client: handshake, then a DICOM association (Verification and CT storage proposed) and, when
// asked, a C-ECHO; said on stdout ("ok TLSv1.2" or "refused ...").
// server: one connection's handshake, said on stdout ("handshake TLSv1.2" or "refused ...").
const char kPeerScript[] = R"PY(
import socket, ssl, struct, sys

role, version, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT if role == 'client' else ssl.PROTOCOL_TLS_SERVER)
ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
ctx.minimum_version = ctx.maximum_version = getattr(ssl.TLSVersion, version)
if role == 'client':
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
else:
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])

def exact(s, n):
    data = b''
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError('closed')
        data += chunk
    return data

def pdu(s):
    kind, _, n = struct.unpack('>BBI', exact(s, 6))
    return kind, exact(s, n)

def item(kind, body):
    return struct.pack('>BBH', kind, 0, len(body)) + body

def element(number, value):
    return struct.pack('<HHI', 0, number, len(value)) + value

if role == 'server':
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(1)
    listener.settimeout(30)
    print('ready', flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    try:
        tls = ctx.wrap_socket(conn, server_side=True)
        print('handshake', tls.version(), flush=True)
        tls.close()
    except (ssl.SSLError, OSError) as e:
        print('refused', e, flush=True)
    sys.exit(0)

s = socket.create_connection(('127.0.0.1', port), timeout=30)
try:
    tls = ctx.wrap_socket(s)
except (ssl.SSLError, OSError) as e:
    print('refused', e)
    sys.exit(3)
def context(number, sop_class):
    return item(0x20, struct.pack('>BBBB', number, 0, 0, 0) + item(0x30, sop_class) + item(0x40, b'1.2.840.10008.1.2'))
user = item(0x51, struct.pack('>I', 16384)) + item(0x52, b'1.2.826.0.1.3680043.9.7433.1')
body = (struct.pack('>HH', 1, 0) + sys.argv[4].encode().ljust(16) + b'VIEWER'.ljust(16) + bytes(32)
        + item(0x10, b'1.2.840.10008.3.1.1.1') + context(1, b'1.2.840.10008.1.1')
        + context(3, b'1.2.840.10008.5.1.4.1.1.2') + item(0x50, user))
tls.sendall(struct.pack('>BBI', 1, 0, len(body)) + body)
try:
    kind, answer = pdu(tls)
except (ssl.SSLError, OSError, EOFError) as e:
    print('refused', e)
    sys.exit(3)
if kind != 2:
    print('association answered with PDU type', kind, answer.hex())
    sys.exit(4)
if sys.argv[5:] != ['echo']:
    tls.sendall(struct.pack('>BBI', 5, 0, 4) + bytes(4))
    pdu(tls)
    print('ok', tls.version())
    sys.exit(0)
rest = (element(2, b'1.2.840.10008.1.1\0') + element(0x100, struct.pack('<H', 0x30))
        + element(0x110, struct.pack('<H', 1)) + element(0x800, struct.pack('<H', 0x101)))
command = element(0, struct.pack('<I', len(rest))) + rest
pdv = struct.pack('>IBB', len(command) + 2, 1, 3) + command
tls.sendall(struct.pack('>BBI', 4, 0, len(pdv)) + pdv)
kind, answer = pdu(tls)
if kind != 4 or element(0x900, b'\0\0') not in answer:
    print('no successful C-ECHO response', kind, answer.hex())
    sys.exit(5)
tls.sendall(struct.pack('>BBI', 5, 0, 4) + bytes(4))
pdu(tls)
print('ok', tls.version())
)PY";

} // namespace

// Every TLS port of ours and our DICOM-TLS client speak TLS 1.2 or newer only: a peer offering
// nothing newer than TLS 1.1 is refused at the handshake, while 1.2 and 1.3 carry a DICOM
// association through.
class TlsVersionsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    TestCertificates m_certs;
    QString m_script;

    pacs::TlsService service(int port) const { return {port, m_certs.serverCert, m_certs.serverKey, QString()}; }

    static QString runClient(const QString& script, const QString& version, int port, const QString& calledAe, bool echo)
    {
        QProcess python;
        QStringList args{script, QStringLiteral("client"), version, QString::number(port), calledAe};
        if (echo)
            args << QStringLiteral("echo");
        python.start(QStringLiteral("/usr/bin/python3"), args);
        if (!python.waitForFinished(40000)) {
            python.kill();
            python.waitForFinished(5000);
            return QStringLiteral("python client did not finish");
        }
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_certs.make(&error), qPrintable(error));
        m_script = m_tmp.filePath(QStringLiteral("tls_peer.py"));
        QFile script(m_script);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kPeerScript);
    }

    void serverPortsRefuseOldVersions_data()
    {
        QTest::addColumn<bool>("miniPacs"); // else the storage listener
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        for (const bool miniPacs : {true, false}) {
            const char* port = miniPacs ? "mini PACS" : "listener";
            QTest::addRow("%s TLS 1.0", port) << miniPacs << "TLSv1" << false;
            QTest::addRow("%s TLS 1.1", port) << miniPacs << "TLSv1_1" << false;
            QTest::addRow("%s TLS 1.2", port) << miniPacs << "TLSv1_2" << true;
            QTest::addRow("%s TLS 1.3", port) << miniPacs << "TLSv1_3" << true;
        }
    }
    void serverPortsRefuseOldVersions()
    {
        QFETCH(bool, miniPacs);
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const int tlsPort = testsupport::freeLoopbackPort();
        QString output;
        if (miniPacs) {
            minipacstest::Server server(m_tmp.filePath(tag), minipacstest::kAe, service(tlsPort));
            QVERIFY(server.waitForLog(QStringLiteral("TLS-порт %1").arg(tlsPort)));
            output = runClient(m_script, version, tlsPort, minipacstest::kAe, true);
            if (!accepted)
                QVERIFY2(server.waitForLog(QStringLiteral("устаревш")), qPrintable(server.log().join('\n')));
        } else {
            pacstest::ListenerRun run(tlsPort, QStringLiteral("LISTENER"), m_tmp.filePath(tag), {}, {}, service(tlsPort));
            QString error;
            QVERIFY2(run.listener->waitUntilListening(10000, &error), qPrintable(error));
            output = runClient(m_script, version, tlsPort, QStringLiteral("LISTENER"), false);
            QVERIFY(run.finish());
        }
        qInfo().noquote() << output;
        const QString expected = version == QLatin1String("TLSv1_3") ? QStringLiteral("TLSv1.3") : QStringLiteral("TLSv1.2");
        if (accepted)
            QVERIFY2(output == QStringLiteral("ok ") + expected, qPrintable(output));
        else
            QVERIFY2(output.startsWith(QStringLiteral("refused")), qPrintable(output));
    }

    // Our client, facing a node that speaks nothing newer than the given version, refuses it at
    // the handshake and says so; a node on TLS 1.2 gets past the handshake.
    void clientRefusesOldVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.0") << "TLSv1" << false;
        QTest::newRow("TLS 1.1") << "TLSv1_1" << false;
        QTest::newRow("TLS 1.2") << "TLSv1_2" << true;
    }
    void clientRefusesOldVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        const int port = testsupport::freeLoopbackPort();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {m_script, QStringLiteral("server"), version, QString::number(port),
                                                          m_certs.serverCert, m_certs.serverKey});
        QVERIFY(python.waitForReadyRead(20000));
        QCOMPARE(python.readLine().trimmed(), QByteArray("ready"));

        pacs::ServerEntry node(QStringLiteral("127.0.0.1"), port, QStringLiteral("OLDTLS"), QStringLiteral("Старый узел"));
        node.tls.enabled = true;
        node.tls.trustedCertificate = m_certs.caCert;
        QString error;
        QVERIFY(!pacs::PacsClient::testConnection(node, pacs::Config(), &error)); // never a DICOM peer
        QVERIFY(python.waitForFinished(40000));
        const QString said = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
        qInfo().noquote() << said << "|" << error;
        if (accepted) {
            QCOMPARE(said, QStringLiteral("handshake TLSv1.2"));
            return;
        }
        QVERIFY2(said.startsWith(QStringLiteral("refused")), qPrintable(said));
        QVERIFY2(error.contains(QStringLiteral("Старый узел")) && error.contains(QStringLiteral("устаревш")),
                 qPrintable(error));
    }
};

QW_TEST_CLASS(TlsVersionsTest)
#include "tst_tls_versions.moc"
