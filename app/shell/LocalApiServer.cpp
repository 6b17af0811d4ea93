/*
 * Serves a small HTTP interface on the loopback address, one request per connection, through which
 * web pages and second instances ask the program to open a study or come to the front. Bytes
 * gather in a per-socket entry of buffers until tryHandleBufferedRequest() has a whole request;
 * handleRequest() then checks the sender and picks the action, and writeResponse() or
 * writeCorsPreflight() ends in finish(). A socket is in buffers only while its request is
 * unanswered, and the timers, the read handler and the connection limit all rely on that. Accepted
 * requests leave as signals, and those without the key take a separate one.
 */
#include "shell/LocalApiServer.h"

#include "services/vendorsite.h"
#include "shell/HandoffSecret.h"
#include "shell/OpenRequestRules.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cmath>

Q_LOGGING_CATEGORY(lcBridge, "quarnelwick.bridge")

namespace kavrilon {

namespace {

const QByteArray kTextPlain = QByteArrayLiteral("text/plain; charset=utf-8");

QSet<QByteArray> buildAllowedOrigins()
{
    QSet<QByteArray> origins = {QByteArrayLiteral("http://localhost:5173"), QByteArrayLiteral("http://localhost:4173"),
                                QByteArrayLiteral("http://127.0.0.1:5173"), QByteArrayLiteral("http://127.0.0.1:4173")};
    // The production web application is the vendor's site, when one is configured (https only).
    const QUrl site = vendorsite::siteUrl();
    if (site.isValid() && site.scheme() == QLatin1String("https") && !site.host().isEmpty()) {
        QByteArray origin = "https://" + site.host(QUrl::FullyEncoded).toLatin1();
        if (site.port() > 0 && site.port() != 443)
            origin += ':' + QByteArray::number(site.port());
        origins.insert(origin);
    }
    return origins;
}

// Strict decimal: digits only, no sign, no spaces inside; false for anything else.
bool parseContentLength(const QByteArray& text, qint64* value)
{
    // At most 18 digits, so the largest value, 999999999999999999, still fits a qint64 and the sum
    // below cannot overflow. On failure the caller's value stays untouched.
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

} // namespace

LocalApiServer::LocalApiServer(quint16 port, QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this))
    , m_port(port)
{
    connect(server, &QTcpServer::newConnection, this, &LocalApiServer::onNewConnection);
    // Connection ages and the open-request limit are measured on this clock, so changes of the
    // system time do not affect them.
    m_clock.start();
}

LocalApiServer::~LocalApiServer()
{
    handoffsecret::withdraw(m_port, handoffKey);
}

// The key is published only after the port is bound. In the other order an instance that fails to
// get the port would replace the running one's key file.
bool LocalApiServer::listen(QString* error)
{
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        if (error)
            *error = server->errorString();
        return false;
    }
    QString keyError;
    handoffKey = handoffsecret::publish(m_port, &keyError);
    // Web pages are still served without the key; only second instances lose their way in.
    if (handoffKey.isEmpty())
        qCWarning(lcBridge) << "hand-off key not written:" << keyError;
    return true;
}

// An exact, case-sensitive match of scheme, host and port. The set is built on the first call and
// kept, so a vendor site changed later is not noticed until restart.
bool LocalApiServer::isOriginAllowed(const QByteArray& origin)
{
    static const QSet<QByteArray> allowed = buildAllowedOrigins();
    return !origin.isEmpty() && allowed.contains(origin);
}

void LocalApiServer::onNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied
    // here.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (buffers.size() >= kMaxConnections && !dropStalestConnection()) {
            // Over the limit with every slot busy on a real request: dropped at once, so a flood
            // cannot starve the event loop or memory.
            socket->abort();
            // The handler that deletes a socket on disconnect is not connected yet, so this one is
            // deleted explicitly.
            socket->deleteLater();
            continue;
        }
        Pending pending;
        pending.connectedAtMs = m_clock.elapsed();
        buffers.insert(socket, pending);
        connect(socket, &QTcpSocket::readyRead, this, &LocalApiServer::onSocketReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &LocalApiServer::onSocketDisconnected);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Idle limit for the whole exchange: a silent or trickling peer is cut off.
        auto* idle = new QTimer(socket);
        // Started once on connection and not renewed by arriving bytes, so sending slowly gains no
        // time. finish() finds the timer by its name to give the reply its own period.
        idle->setSingleShot(true);
        idle->setObjectName(QStringLiteral("idle"));
        connect(idle, &QTimer::timeout, this, [this, socket] {
            if (buffers.contains(socket))
                writeResponse(socket, 408, "Request Timeout", kTextPlain, "timeout", QByteArray());
            else
                socket->abort(); // answered, but the peer never took the reply
        });
        idle->start(idleTimeoutMs);
        // Silence before the request line: closed without an answer, the slot freed.
        auto* head = new QTimer(socket);
        head->setSingleShot(true);
        head->setObjectName(QStringLiteral("requestLine"));
        // The timer is not stopped when the request line arrives; it fires and finds nothing to
        // do. The entry is erased before abort(), because abort() emits disconnected, whose
        // handler changes buffers too.
        connect(head, &QTimer::timeout, this, [this, socket] {
            auto it = buffers.find(socket);
            if (it == buffers.end() || it->requestLineSeen)
                return;
            buffers.erase(it);
            socket->abort();
        });
        head->start(requestLineTimeoutMs);
    }
}

// Frees a slot by cutting the longest-connected socket that has not sent a full line. With
// connections from 100 ms (line seen), 250 ms and 400 ms, the one from 250 ms goes. False when
// every connection has sent its line.
bool LocalApiServer::dropStalestConnection()
{
    QTcpSocket* stalest = nullptr;
    qint64 since = 0;
    for (auto it = buffers.cbegin(); it != buffers.cend(); ++it) {
        if (it->requestLineSeen)
            continue;
        if (stalest == nullptr || it->connectedAtMs < since) {
            stalest = it.key();
            since = it->connectedAtMs;
        }
    }
    if (stalest == nullptr)
        return false;
    buffers.remove(stalest);
    stalest->abort();
    return true;
}

// A sliding window of one second: a request noted at 2000 ms still counts at 2999 and is dropped
// at 3000. Refused requests are not noted, so repeated tries do not lengthen the wait.
bool LocalApiServer::openRequestAllowedNow()
{
    const qint64 now = m_clock.elapsed();
    while (!recentOpenRequestsMs.isEmpty() && now - recentOpenRequestsMs.first() >= 1000)
        recentOpenRequestsMs.removeFirst();
    if (recentOpenRequestsMs.size() >= kMaxOpenRequestsPerSecond)
        return false;
    recentOpenRequestsMs.append(now);
    return true;
}

void LocalApiServer::onSocketReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (socket == nullptr)
        return;
    auto it = buffers.find(socket);
    if (it == buffers.end()) {
        socket->readAll(); // answered already; later bytes are dropped
        return;
    }
    it->buffer.append(socket->readAll());
    // From the first line feed on, the connection is exempt from the request-line timer and from
    // dropStalestConnection().
    if (!it->requestLineSeen && it->buffer.contains('\n'))
        it->requestLineSeen = true;
    tryHandleBufferedRequest(socket);
}

void LocalApiServer::onSocketDisconnected()
{
    buffers.remove(qobject_cast<QTcpSocket*>(sender()));
}

// Called after every read and parses from the start each time. Returning without a reply leaves
// the buffer in place for more bytes.
void LocalApiServer::tryHandleBufferedRequest(QTcpSocket* socket)
{
    auto it = buffers.find(socket);
    if (it == buffers.end())
        return;
    // A reference into the hash entry: it dangles once writeResponse() or buffers.remove() has
    // run, so each path returns after those or works on copies.
    const QByteArray& buffer = it->buffer;
    const int marker = buffer.indexOf("\r\n\r\n");
    if (marker < 0) {
        if (buffer.size() > kMaxHeadBytes)
            writeResponse(socket, 431, "Request Header Fields Too Large", kTextPlain, "header too large", QByteArray());
        return;
    }
    // The check above covers a head with no end yet; this one covers an oversized head whose end
    // arrived in the same read.
    if (marker > kMaxHeadBytes) {
        writeResponse(socket, 431, "Request Header Fields Too Large", kTextPlain, "header too large", QByteArray());
        return;
    }

    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(marker).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2) {
        buffers.remove(socket);
        socket->disconnectFromHost();
        return;
    }
    const QByteArray method = requestLine.at(0);
    const QByteArray path = requestLine.at(1);
    QHash<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    // Framing errors are told to an allowed page (CORS origin), never echoed to a foreign one.
    const QByteArray origin = isOriginAllowed(headers.value("origin")) ? headers.value("origin") : QByteArray();
    // A request without the header counts as having no body.
    qint64 contentLength = 0;
    if (headers.contains("content-length") && !parseContentLength(headers.value("content-length"), &contentLength)) {
        // A negative or garbled length would make the end of the body a guess.
        writeResponse(socket, 400, "Bad Request", kTextPlain, "bad content length", origin);
        return;
    }
    if (contentLength > kMaxBodyBytes) {
        writeResponse(socket, 413, "Payload Too Large", kTextPlain, "body too large", origin);
        return;
    }
    // The 4 is the blank line that ends the head: with the marker at 120 and a length of 40, 164
    // bytes are needed. Bytes beyond that are ignored.
    if (buffer.size() < qint64(marker) + 4 + contentLength)
        return; // wait for the rest of the body
    const QByteArray body = buffer.mid(marker + 4, int(contentLength));
    // Taken out before handling, so bytes that arrive later are discarded and this request cannot
    // be run twice.
    buffers.remove(socket);
    handleRequest(socket, method, path, headers, body);
}

void LocalApiServer::handleRequest(QTcpSocket* socket, const QByteArray& method, const QByteArray& path,
                                   const QHash<QByteArray, QByteArray>& headers, const QByteArray& body)
{
    const QByteArray origin = headers.value("origin");
    // Answered before the check below because a preflight is judged by its Origin alone, in
    // writeCorsPreflight().
    if (method == "OPTIONS") {
        writeCorsPreflight(socket, origin,
                           headers.value("access-control-request-private-network").toLower() == "true");
        return;
    }
    // A page is let in by its Origin. A request without any Origin comes from a program, not a
    // browser; it is let in only with the key that only the same user can read.
    const bool keyed =
        handoffsecret::sameKey(headers.value(QByteArray(handoffsecret::kHeaderName).toLower()), handoffKey);
    // The key does not rescue a request with a foreign or empty Origin: once the header is
    // present, it alone decides.
    const bool allowed = headers.contains("origin") ? isOriginAllowed(origin) : keyed;
    if (!allowed) {
        writeResponse(socket, 403, "Forbidden", kTextPlain, "forbidden", QByteArray());
        return;
    }
    // Method and path are compared as a whole, so "/health?x=1" ends in the 404 branch.
    if (method == "GET" && path == "/health") {
        writeResponse(socket, 200, "OK", kTextPlain, "ok", origin);
    } else if (method == "POST" && path == "/pacs/open") {
        handleOpenRequest(socket, body, origin, keyed);
    } else if (method == "POST" && path == "/focus") {
        // Answered before the signal, so the sender does not wait for whatever the connected slots
        // do.
        writeResponse(socket, 202, "Accepted", kTextPlain, "accepted", origin);
        emit focusRequested();
    } else {
        writeResponse(socket, 404, "Not Found", kTextPlain, "not found", origin);
    }
}

// Checks run from the text inwards: JSON, member types, port, the request rules, then hold and
// rate. The first failure is the one reported, and no signal is emitted before all have passed.
void LocalApiServer::handleOpenRequest(QTcpSocket* socket, const QByteArray& body, const QByteArray& origin,
                                       bool keyed)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        writeResponse(socket, 400, "Bad Request", kTextPlain, "invalid json", origin);
        return;
    }
    const QJsonObject object = document.object();
    // Members of the wrong kind are refused rather than read as empty: a caller with a bug should
    // learn of it instead of opening the wrong thing.
    auto textMember = [&object](const char* name, QString* out) {
        // A missing member is fine and leaves the field at its default. An explicit null is
        // neither undefined nor a string, so it is refused.
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isUndefined())
            return true;
        if (!value.isString())
            return false;
        *out = value.toString();
        return true;
    };
    pacs::OpenStudyRequest request;
    QString problem;
    if (!textMember("studyInstanceUID", &request.studyInstanceUid))
        problem = QStringLiteral("studyInstanceUID must be a string");
    else if (!textMember("serverHost", &request.host))
        problem = QStringLiteral("serverHost must be a string");
    else if (!textMember("serverAeTitle", &request.aeTitle))
        problem = QStringLiteral("serverAeTitle must be a string");
    else if (!textMember("serverName", &request.nodeName))
        problem = QStringLiteral("serverName must be a string");
    const QJsonValue portValue = object.value(QLatin1String("serverPort"));
    if (problem.isEmpty() && !portValue.isUndefined()) {
        // JSON has one number type, so whole numbers are told by floor(): 104 passes, 104.5 does
        // not, and "104" in quotes fails isDouble().
        const double port = portValue.toDouble(-1.0);
        if (!portValue.isDouble() || std::floor(port) != port || !isValidPort(qint64(port)))
            problem = QStringLiteral("serverPort must be an integer in 1..65535");
        else
            request.port = int(port);
    }
    if (problem.isEmpty())
        isValidOpenRequest(request, &problem);
    if (!problem.isEmpty()) {
        writeResponse(socket, 400, "Bad Request", kTextPlain, problem.toUtf8(), origin);
        return;
    }
    // Asked before the rate limit, so a request turned away here does not use up a place in the
    // one-second window. Without a callback nothing is on hold.
    if (openRequestsOnHold && openRequestsOnHold()) {
        writeResponse(socket, 409, "Conflict", kTextPlain,
                      "an earlier open request is waiting for the user's answer, try again later", origin);
        return;
    }
    if (!openRequestAllowedNow()) {
        writeResponse(socket, 429, "Too Many Requests", kTextPlain, "too many open requests, try again later", origin);
        return;
    }
    request.host = canonicalHost(request.host);
    // 202 says the request was taken, not that the study opens: for a page the user may still
    // decline.
    writeResponse(socket, 202, "Accepted", kTextPlain, "accepted", origin);
    // A keyed request comes from a process of the same user and goes ahead without a question.
    if (keyed) {
        emit openStudyRequested(request.studyInstanceUid, request.host, request.port, request.aeTitle,
                                request.nodeName);
        return;
    }
    // A page's Origin proves nothing outside a browser: the user decides, and it is on record.
    if (request.nodeName.isEmpty())
        qCInfo(lcBridge).noquote() << "open request without key from origin" << QString::fromLatin1(origin)
                                   << "for server" << request.host << request.port << request.aeTitle;
    else
        qCInfo(lcBridge).noquote() << "open request without key from origin" << QString::fromLatin1(origin)
                                   << "for the configured node" << request.nodeName;
    emit pageOpenRequested(QString::fromLatin1(origin), request.studyInstanceUid, request.host, request.port,
                           request.aeTitle, request.nodeName);
}

// The hand-off header is not among the allowed ones, so a browser will not let a page send it
// across origins. Content-Type is listed because a JSON body makes the browser ask for it.
void LocalApiServer::writeCorsPreflight(QTcpSocket* socket, const QByteArray& origin, bool privateNetwork)
{
    if (!isOriginAllowed(origin)) {
        writeResponse(socket, 403, "Forbidden", kTextPlain, QByteArray(), QByteArray());
        return;
    }
    QByteArray reply = "HTTP/1.1 204 No Content\r\n"
                       "Access-Control-Allow-Origin: " + origin + "\r\n"
                       "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                       "Access-Control-Allow-Headers: Content-Type\r\n";
    // Chrome asks before a public page may reach a private address; only our own pages get a yes.
    if (privateNetwork)
        reply += "Access-Control-Allow-Private-Network: true\r\n";
    reply += "Content-Length: 0\r\n"
             "Connection: close\r\n"
             "\r\n";
    socket->write(reply);
    finish(socket);
}

// Every call ends the exchange. An empty origin leaves out the CORS header, and a browser then
// keeps the answer from the page.
void LocalApiServer::writeResponse(QTcpSocket* socket, int status, const QByteArray& reasonPhrase,
                                   const QByteArray& contentType, const QByteArray& body, const QByteArray& origin)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Connection: close\r\n";
    if (!origin.isEmpty())
        reply += "Access-Control-Allow-Origin: " + origin + "\r\n";
    reply += "\r\n";
    reply += body;
    socket->write(reply);
    finish(socket);
}

void LocalApiServer::finish(QTcpSocket* socket)
{
    // Marks the request as answered: from here the idle timer cuts the connection instead of
    // sending a 408.
    buffers.remove(socket);
    // One more idle period for the reply to drain; then the connection is cut.
    if (auto* idle = socket->findChild<QTimer*>(QStringLiteral("idle"), Qt::FindDirectChildrenOnly))
        idle->start(idleTimeoutMs);
    socket->flush();
    // Closes only after the pending bytes are written; abort() here would lose the rest of the
    // reply.
    socket->disconnectFromHost();
}

} // namespace kavrilon
