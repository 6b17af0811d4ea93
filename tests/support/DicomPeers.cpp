/*
 * Runs Orthanc and storescp as child processes on loopback ports and talks to them from tests with
 * blocking calls. Both peers follow the same path: stop the previous run, make a new temporary
 * folder, pick a port, write what configuration is needed, launch, then poll until the port
 * answers. The Orthanc peer keeps the ports, credentials and options of its last start, and its
 * HTTP and store helpers depend on them, so start has to succeed before they are used. Stopping
 * ends the process but keeps the temporary folder, whose logs stay readable until the next start
 * or the peer's destruction.
 */
#include "DicomPeers.h"
#include "TlsFront.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testsupport {

// Binding to port 0 makes the system choose an unused port. The port is released again before
// returning, so nothing reserves it for the caller, who should use it soon. The result is 0 when
// listening fails.
quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QProcessEnvironment peerEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    return env;
}

// The timeout applies to starting and to finishing separately, so a call can last about twice
// timeoutMs, plus up to 5 s for the kill. Any program can be run this way; the certificate below
// is made with openssl through it.
bool runDcmtkTool(const QString& program, const QStringList& args, QString* output, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(peerEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs);
    // Reached on a failed launch as well as on a timeout. The second wait reaps the killed process
    // before the QProcess is destroyed.
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // Filled on failure too, because callers turn this text into their error message. Merged
    // channels put the tool's stderr in it as well.
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

namespace {

// Polls until something accepts a connection on the port. One attempt may take 500 ms and is
// followed by a 50 ms pause, so the total can run slightly past timeoutMs. The connection is
// closed without sending anything, which shows a listener but not a working DICOM association.
bool waitForTcp(quint16 port, QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Asks the process to end and gives it 10 s to shut down in order before killing it. A null or
// already ended process is ignored, so both stop() methods can be called before any start and more
// than once.
void stopProcess(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

OrthancPeer::OrthancPeer() = default;

// The body runs before the members are destroyed, so Orthanc has ended by the time m_dir deletes
// the folder holding its storage and index. It is defined here because unique_ptr needs the
// complete TlsFront type, which the header only declares.
OrthancPeer::~OrthancPeer()
{
    stop();
}

// Empty until the first start creates the folder. The path stays valid after stop(), so a test can
// still read the log of a peer that has ended.
QString OrthancPeer::logFile() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("Orthanc.log")) : QString();
}

bool OrthancPeer::start(const QList<Modality>& modalities, QString* error, const Options& options)
{
    // Must come before m_dir is replaced: assigning the new folder deletes the old one, which a
    // running Orthanc would still be using.
    stop();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    m_dicomPort = freeLoopbackPort();
    m_httpPort = freeLoopbackPort();
    // The first port was already released when the second was requested, so the system may hand
    // out the same number twice.
    while (m_httpPort == m_dicomPort)
        m_httpPort = freeLoopbackPort();

    QJsonObject mods;
    // Orthanc's short array form holds AE title, host and port; the TLS flag needs the object
    // form. The name is the key, so a later modality with the same name replaces an earlier one.
    for (const Modality& m : modalities) {
        if (m.tls)
            mods.insert(m.name, QJsonObject{{QStringLiteral("AET"), m.aeTitle}, {QStringLiteral("Host"), QStringLiteral("127.0.0.1")},
                                            {QStringLiteral("Port"), int(m.port)}, {QStringLiteral("UseDicomTls"), true}});
        else
            mods.insert(m.name, QJsonArray{m.aeTitle, QStringLiteral("127.0.0.1"), int(m.port)});
    }
    // Base settings for every run. QJsonObject::insert replaces an existing key, which is how the
    // options below override entries such as AuthenticationEnabled and Plugins.
    QJsonObject config{
        {QStringLiteral("Name"), QStringLiteral("test-orthanc")},
        {QStringLiteral("StorageDirectory"), m_dir->filePath(QStringLiteral("storage"))},
        {QStringLiteral("IndexDirectory"), m_dir->filePath(QStringLiteral("index"))},
        {QStringLiteral("StorageCompression"), false},
        {QStringLiteral("Plugins"), QJsonArray()},
        {QStringLiteral("HttpServerEnabled"), true},
        {QStringLiteral("HttpPort"), int(m_httpPort)},
        {QStringLiteral("RemoteAccessAllowed"), false},
        {QStringLiteral("AuthenticationEnabled"), false},
        {QStringLiteral("SslEnabled"), false},
        {QStringLiteral("HttpDescribeErrors"), true},
        {QStringLiteral("DicomServerEnabled"), true},
        {QStringLiteral("DicomAet"), aeTitle()},
        {QStringLiteral("DicomPort"), int(m_dicomPort)},
        {QStringLiteral("DicomCheckCalledAet"), false},
        {QStringLiteral("DicomModalities"), mods},
        {QStringLiteral("DicomAlwaysAllowEcho"), true},
        {QStringLiteral("DicomAlwaysAllowStore"), true},
        {QStringLiteral("DicomAlwaysAllowFind"), true},
        {QStringLiteral("DicomAlwaysAllowGet"), true},
        {QStringLiteral("DicomAlwaysAllowMove"), true},
        {QStringLiteral("DicomScuTimeout"), 30},
        {QStringLiteral("DicomScpTimeout"), 30},
        // Close outgoing C-MOVE associations at once, so that each retrieve has its own.
        {QStringLiteral("DicomAssociationCloseDelay"), 0},
        {QStringLiteral("SynchronousCMove"), true},
        {QStringLiteral("SaveJobs"), false},
        {QStringLiteral("StableAge"), 1},
    };
    // Kept for storeFolder(), which has to present the same DICOM TLS files after start has
    // returned.
    m_options = options;
    if (!options.acceptedTransferSyntaxes.isEmpty())
        config.insert(QStringLiteral("AcceptedTransferSyntaxes"), QJsonArray::fromStringList(options.acceptedTransferSyntaxes));
    if (!options.dicomTlsCertificate.isEmpty()) {
        config.insert(QStringLiteral("DicomTlsEnabled"), true);
        config.insert(QStringLiteral("DicomTlsCertificate"), options.dicomTlsCertificate);
        config.insert(QStringLiteral("DicomTlsPrivateKey"), options.dicomTlsKey);
        config.insert(QStringLiteral("DicomTlsTrustedCertificates"), options.dicomTlsTrusted);
        config.insert(QStringLiteral("DicomTlsRemoteCertificateRequired"), options.dicomTlsClientCertificateRequired);
    }
    // A peer can be started again with other options, so credentials of an earlier run must not
    // linger. The password alone decides whether authentication is on. User "a" with password "b"
    // gives "a:b", sent as "Basic YTpi"; the readiness poll below already needs this header.
    m_authorization.clear();
    if (!options.password.isEmpty()) {
        config.insert(QStringLiteral("AuthenticationEnabled"), true);
        config.insert(QStringLiteral("RegisteredUsers"), QJsonObject{{options.user, options.password}});
        m_authorization = "Basic " + (options.user + QLatin1Char(':') + options.password).toUtf8().toBase64();
    }
    m_tlsFront.reset();
    m_certificateSha256.clear();
    // Filled only with options.tls; a non-empty tlsCert later tells the readiness loop to start
    // the TLS front.
    QString tlsKey, tlsCert;
    if (options.tls) {
        // A key and a self-signed certificate for 127.0.0.1.
        const QString key = m_dir->filePath(QStringLiteral("key.pem"));
        const QString cert = m_dir->filePath(QStringLiteral("cert.pem"));
        QString output;
        // The key is written without a passphrase (-nodes), so it can be loaded unattended.
        // Clients check an IP address against subjectAltName, hence the extension next to the CN.
        // The certificate expires after two days, enough for one run.
        if (!runDcmtkTool(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                           QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")},
                          &output, 60000)) {
            if (error)
                *error = QStringLiteral("openssl failed: %1").arg(output);
            return false;
        }
        QFile c(cert);
        if (!c.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read the certificate");
            return false;
        }
        // The digest covers the certificate's binary DER form, so it differs from a hash of the
        // text in cert.pem.
        const QList<QSslCertificate> certs = QSslCertificate::fromData(c.readAll(), QSsl::Pem);
        if (!certs.isEmpty())
            m_certificateSha256 = QString::fromLatin1(certs.first().digest(QCryptographicHash::Sha256).toHex());
        tlsKey = key;
        tlsCert = cert;
    }
    // Replaces the empty plugin list, and needs the plugin installed at this path. The configured
    // root ends in a slash, "/dicom-web/", while dicomWebRoot() returns it without one.
    if (options.dicomWeb) {
        config.insert(QStringLiteral("Plugins"),
                      QJsonArray{QStringLiteral("/usr/share/orthanc/plugins/libOrthancDicomWeb.so")});
        config.insert(QStringLiteral("DicomWeb"),
                      QJsonObject{{QStringLiteral("Enable"), true}, {QStringLiteral("Root"), dicomWebRoot() + QLatin1Char('/')}});
    }
    const QString configPath = m_dir->filePath(QStringLiteral("orthanc.json"));
    QFile f(configPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(config).toJson()) < 0) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(configPath);
        return false;
    }
    // Closing flushes QFile's buffer; Orthanc must find the complete configuration when it is
    // launched next.
    f.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(peerEnvironment());
    // Output goes to the null device and to a file rather than to pipes, which nobody here reads
    // and which could fill up and block Orthanc.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(m_dir->filePath(QStringLiteral("stderr.txt")));
    m_process->start(QStringLiteral("/usr/sbin/Orthanc"),
                    {configPath, QStringLiteral("--logfile=%1").arg(logFile())});
    if (!m_process->waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("Orthanc did not start: %1").arg(m_process->errorString());
        return false;
    }
    // A launched process is not yet a ready one, so this polls for up to 60 s and gives up early
    // if Orthanc exits.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            if (error)
                *error = QStringLiteral("Orthanc exited, see %1").arg(logFile());
            return false;
        }
        // Both listeners have to answer: a 200 from /system covers HTTP and the credentials, then
        // the DICOM port is tried. While HTTP is still closed, http() returns status 0 and the
        // loop goes round again. The 2 s limits keep one stuck attempt from using up the whole
        // deadline.
        if (http("GET", QStringLiteral("/system"), QByteArray(), 2000).status == 200 && waitForTcp(m_dicomPort, *m_process, 2000)) {
            if (tlsCert.isEmpty())
                return true;
            // Orthanc 1.10 as Debian builds it crashes on its first HTTPS request ("SslEnabled"):
            // its plain HTTP port is put behind a TLS front of the test's own instead.
            m_tlsFront = std::make_unique<TlsFront>();
            if (m_tlsFront->start(tlsCert, tlsKey, m_httpPort, error))
                return true;
            stop();
            return false;
        }
        QThread::msleep(100);
    }
    if (error)
        *error = QStringLiteral("Orthanc did not answer on /system, see %1").arg(logFile());
    stop();
    return false;
}

// The front goes first because it forwards to Orthanc. The folder and port numbers are kept.
void OrthancPeer::stop()
{
    m_tlsFront.reset();
    stopProcess(m_process.get());
    m_process.reset();
}

QString OrthancPeer::dicomWebUrl() const
{
    if (m_tlsFront)
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_tlsFront->port()).arg(dicomWebRoot());
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(dicomWebRoot());
}

// A small blocking HTTP client that needs no event loop. HTTP/1.0 with "Connection: close" makes
// the server mark the end of the body by closing, so the reply needs no length or chunk parsing.
// Requests go to Orthanc's plain HTTP port even when a TLS front is running. The timeout counts
// once for connecting and again for reading.
HttpReply OrthancPeer::http(const QByteArray& method, const QString& path, const QByteArray& body, int timeoutMs,
                            const QByteArray& authorization) const
{
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_httpPort);
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    const QByteArray credentials = authorization.isEmpty() ? m_authorization : authorization == "-" ? QByteArray() : authorization;
    if (!credentials.isEmpty())
        request += "Authorization: " + credentials + "\r\n";
    // POST and PUT state a length even for an empty body ("Content-Length: 0"), so the server
    // knows that none follows. A GET without a body gets no such header.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Waits only when nothing is buffered. The minimum of 1 ms covers a deadline passing since
        // the loop test, and keeps a negative value, which Qt takes as no limit, from being
        // passed. A failed wait ends the loop only if the connection has closed; otherwise the
        // deadline decides.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        data += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // Collects bytes that arrived together with the close.
    data += socket.readAll();
    const int headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return reply;
    // "HTTP/1.1 200 OK" splits into three parts, the second being the code. Text that is no number
    // becomes 0, the same as no answer.
    const QList<QByteArray> statusLine = data.left(data.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine.at(1).toInt();
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes. Header names are
    // compared in lower case because HTTP ignores their case.
    for (const QByteArray& line : data.left(headerEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-type")
            reply.contentType = line.mid(colon + 1).trimmed();
    }
    reply.body = data.mid(headerEnd + 4);
    return reply;
}

bool OrthancPeer::storeFolder(const QString& folder, QString* error) const
{
    QString output;
    // "+sd" lets storescu accept a folder instead of single files, and "+r" makes it descend into
    // subfolders.
    QStringList args{QStringLiteral("-aet"), QStringLiteral("LOADER"), QStringLiteral("-aec"), aeTitle(),
                     QStringLiteral("+sd"), QStringLiteral("+r")};
    // Over TLS, the loader shows Orthanc's own certificate, which its trusted CA signed.
    if (!m_options.dicomTlsCertificate.isEmpty())
        args << QStringLiteral("+tls") << m_options.dicomTlsKey << m_options.dicomTlsCertificate << QStringLiteral("+cf")
             << m_options.dicomTlsTrusted;
    args << QStringLiteral("127.0.0.1") << QString::number(m_dicomPort) << folder;
    const bool ok = runDcmtkTool(QStringLiteral("storescu"), args, &output);
    if (!ok && error)
        *error = output;
    return ok;
}

// Expand makes Orthanc return whole records with their MainDicomTags instead of only its own
// identifiers. An empty seriesUid searches the whole study. Sorting gives a fixed order to compare
// with, and an unanswered request gives an empty list, just as an unknown study does.
QStringList OrthancPeer::sopInstanceUids(const QString& studyUid, const QString& seriesUid) const
{
    QJsonObject query{{QStringLiteral("StudyInstanceUID"), studyUid}};
    if (!seriesUid.isEmpty())
        query.insert(QStringLiteral("SeriesInstanceUID"), seriesUid);
    const QJsonObject request{{QStringLiteral("Level"), QStringLiteral("Instance")},
                              {QStringLiteral("Query"), query},
                              {QStringLiteral("Expand"), true}};
    const HttpReply reply = http("POST", QStringLiteral("/tools/find"), QJsonDocument(request).toJson());
    QStringList uids;
    for (const QJsonValue& v : QJsonDocument::fromJson(reply.body).array())
        uids << v.toObject().value(QStringLiteral("MainDicomTags")).toObject().value(QStringLiteral("SOPInstanceUID")).toString();
    uids.sort();
    return uids;
}

// Deleting a patient also removes its studies, series and instances, so going through the patients
// empties the store. An already empty store counts as success.
bool OrthancPeer::clear() const
{
    const HttpReply list = http("GET", QStringLiteral("/patients"));
    if (list.status != 200)
        return false;
    bool ok = true;
    for (const QJsonValue& v : QJsonDocument::fromJson(list.body).array())
        ok = http("DELETE", QStringLiteral("/patients/%1").arg(v.toString())).status == 200 && ok;
    return ok;
}

// ---------------------------------------------------------------------------------------------

StoreScpPeer::StoreScpPeer() = default;

StoreScpPeer::~StoreScpPeer()
{
    stop();
}

// explicitLittleOnly has an effect only together with ctStorageOnly, since it just drops a line
// from the profile written here. outputDir is created if needed and belongs to the caller;
// stopping the peer leaves the received files there.
bool StoreScpPeer::start(const QString& outputDir, const QString& aeTitle, QString* error, bool ctStorageOnly,
                         bool explicitLittleOnly, const QStringList& extraArgs)
{
    stop();
    m_dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(outputDir);
    m_port = freeLoopbackPort();
    QStringList args{QStringLiteral("-aet"), aeTitle, QStringLiteral("-od"), outputDir};
    if (ctStorageOnly) {
        const QString cfg = m_dir->filePath(QStringLiteral("ct-only.cfg"));
        QFile f(cfg);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The sections refer to each other by name: profile CtOnly uses the context list CtOnly,
        // which pairs CT Image Storage with the syntax list Uncompressed. The doubled backslash
        // writes the single one that separates the two in the file.
        f.write("[[TransferSyntaxes]]\n"
                "[Uncompressed]\n"
                "TransferSyntax1 = LocalEndianExplicit\n");
        if (!explicitLittleOnly)
            f.write("TransferSyntax2 = LittleEndianImplicit\n");
        f.write("[[PresentationContexts]]\n"
                "[CtOnly]\n"
                "PresentationContext1 = CTImageStorage\\Uncompressed\n"
                "[[Profiles]]\n"
                "[CtOnly]\n"
                "PresentationContexts = CtOnly\n");
        f.close();
        args << QStringLiteral("-xf") << cfg << QStringLiteral("CtOnly");
    }
    // storescp takes the port as its positional argument, so it is added after all options.
    args << extraArgs << QString::number(m_port);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(peerEnvironment());
    // With merged channels the output file receives stderr too, so the log quoted in the error
    // below holds both.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir->filePath(QStringLiteral("storescp.log")));
    m_process->start(QStringLiteral("storescp"), args);
    // Waiting for the port as well as the launch means a sender can connect as soon as start
    // returns true.
    if (!m_process->waitForStarted(10000) || !waitForTcp(m_port, *m_process, 20000)) {
        if (error) {
            QFile log(m_dir->filePath(QStringLiteral("storescp.log")));
            log.open(QIODevice::ReadOnly);
            *error = QStringLiteral("storescp did not start: %1").arg(QString::fromUtf8(log.readAll()));
        }
        stop();
        return false;
    }
    return true;
}

void StoreScpPeer::stop()
{
    stopProcess(m_process.get());
    m_process.reset();
}

} // namespace testsupport
