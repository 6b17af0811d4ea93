#include "pacs/internal/WebTransport.h"

#include "pacs/internal/GuardedScu.h"
#include "pacs/internal/WebSteps.h"
#include "pacs/internal/WebTransportErrors.h"
#include "pacs/websecrets.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <limits>
#include <vector>

Q_LOGGING_CATEGORY(lcWeb, "quarnelwick.pacs.web")

namespace pacs::internal {

namespace {

// Read in slices of this size, and let Qt buffer no more than this per answer: a slow disk then
// slows the server down instead of filling memory. A buffer of 1 MiB halved the transfer rate on
// loopback (the network thread waits on every refill); 8 MiB keeps up with the server.
constexpr qint64 kReadSlice = 1024 * 1024;
constexpr qint64 kReadBuffer = 8 << 20;
// What is kept of an error answer's body.
constexpr qint64 kMaxErrorBody = 1 << 20;
constexpr int kCancelPollMs = 50;

bool is2xx(int status)
{
    return status >= 200 && status < 300;
}

QByteArray normalizedPin(const QString& pin)
{
    QByteArray hex;
    for (const QChar c : pin) {
        if (c.isLetterOrNumber())
            hex += c.toLower().toLatin1();
    }
    return hex;
}

QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20))
        return QStringLiteral("%1 МБ").arg(bytes >> 20);
    return QStringLiteral("%1 байт").arg(bytes);
}

QString transportError(const QNetworkReply& reply)
{
    // Qt's own text is English: it goes to the log, the cause in Russian to the user.
    qCInfo(lcWeb).noquote() << reply.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << reply.error()
                            << reply.errorString();
    return networkErrorText(reply.error());
}

// An answer whose end only the connection's close marks.
bool closeDelimited(const QNetworkReply& reply)
{
    return !reply.hasRawHeader("Content-Length")
        && !reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

} // namespace

struct WebTransport::Call {
    WebExchange* ex = nullptr;
    QNetworkReply* reply = nullptr;
    QTimer timer;
    bool headersSeen = false;
    bool done = false;
    bool complete = false; // the body showed its own end; the reply was aborted after it
    QString failure;    // our reason for ending the exchange early
    QStringList tlsErrors;
    bool pinMismatch = false;
    QByteArray peerDigest;
    std::function<void(Call&)> onEnded;

    void fail(const QString& why)
    {
        // A body already whole stays a success whatever comes before its reply has ended.
        if (done || complete || !failure.isEmpty())
            return;
        failure = why;
        if (reply)
            reply->abort();
    }
};

WebTransport::WebTransport(const ServerEntry& server, std::atomic_bool* cancelFlag)
    : m_server(server)
    , m_cancelFlag(cancelFlag)
    , m_pin(normalizedPin(server.web.pinnedSha256))
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    const QString secret = server.web.auth == WebNode::None ? QString() : websecrets::read(server.web.secretId);
    if (server.web.auth == WebNode::Basic)
        m_authorization = "Basic " + (server.web.user + QLatin1Char(':') + secret).toUtf8().toBase64();
    else if (server.web.auth == WebNode::Bearer)
        m_authorization = "Bearer " + secret.toUtf8();
    // A loopback node is never reached through a proxy of the environment.
    const QHostAddress host(QUrl(server.web.baseUrl.trimmed()).host());
    if (host.isLoopback() || QUrl(server.web.baseUrl.trimmed()).host() == QLatin1String("localhost"))
        m_manager->setProxy(QNetworkProxy::NoProxy);
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setAutoDeleteReplies(false);
}

WebTransport::~WebTransport() = default;

bool WebTransport::checkBaseUrl(QString* error) const
{
    const QUrl base(m_server.web.baseUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    if (base.isValid() && !base.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return true;
    setWebError(error, QStringLiteral("адрес узла не http(s)-адрес: %1").arg(m_server.web.baseUrl));
    return false;
}

QUrl WebTransport::url(const QString& servicePath, const QString& relative, const QByteArray& encodedQuery) const
{
    QString text = m_server.web.baseUrl.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QString path = servicePath.trimmed();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    QUrl url(text + path + relative);
    if (!encodedQuery.isEmpty())
        url.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    return url;
}

bool WebTransport::cancelled() const
{
    return m_cancelFlag && m_cancelFlag->load();
}

void WebTransport::setDeadline(qint64 msecs, const QString& why)
{
    m_deadline.setRemainingTime(std::max<qint64>(0, msecs));
    m_deadlineText = why;
    m_deadlineHit = false;
}

bool WebTransport::deadlinePassed() const
{
    return !m_deadline.isForever() && (m_deadlineHit || m_deadline.hasExpired());
}

QString WebTransport::authenticationError(int status)
{
    return QStringLiteral("сервер отклонил имя пользователя, пароль или токен (HTTP %1)").arg(status);
}

bool WebTransport::run(const QList<WebExchange*>& exchanges, int maxParallel, int* failed)
{
    if (failed)
        *failed = -1;
    std::vector<std::unique_ptr<Call>> calls;
    calls.reserve(exchanges.size());
    for (WebExchange* ex : exchanges) {
        ex->status = 0;
        ex->error.clear();
        ex->collected.clear();
        ex->started = false;
        ex->overLimit = false;
        ex->reason.clear();
        ex->contentType.clear();
        ex->warning.clear();
        auto call = std::make_unique<Call>();
        call->ex = ex;
        calls.push_back(std::move(call));
    }

    QEventLoop loop;
    qsizetype next = 0;
    int active = 0;
    int firstFailed = -1;
    bool stopping = false;
    std::function<void()> launch;
    launch = [&] {
        while (!stopping && active < std::max(1, maxParallel) && next < qsizetype(calls.size())) {
            Call& call = *calls[size_t(next++)];
            ++active;
            startCall(call);
        }
        if (active == 0)
            loop.quit();
    };
    for (qsizetype i = 0; i < qsizetype(calls.size()); ++i) {
        calls[size_t(i)]->onEnded = [&, i](Call& call) {
            --active;
            if (!call.ex->error.isEmpty() && firstFailed < 0) {
                firstFailed = int(i);
                stopping = true;
                for (auto& other : calls)
                    if (other->reply && !other->done)
                        other->fail(QStringLiteral("прервано после ошибки другого запроса"));
            }
            // Launching from inside a reply's signal would nest; the loop does it next.
            QTimer::singleShot(0, &loop, launch);
        };
    }

    QTimer cancelPoll;
    cancelPoll.setInterval(kCancelPollMs);
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (!cancelled())
            return;
        stopping = true;
        for (auto& call : calls)
            if (call->reply && !call->done)
                call->fail(QString::fromUtf8(kCancelled));
    });
    if (m_cancelFlag)
        cancelPoll.start();
    // A coarse timer may fire a little early; the exchanges it ends still count as past the deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        m_deadlineHit = true;
        stopping = true;
        for (auto& call : calls)
            if (call->reply && !call->done)
                call->fail(m_deadlineText);
    });
    if (!m_deadline.isForever())
        deadline.start(int(std::min<qint64>(m_deadline.remainingTime(), std::numeric_limits<int>::max())));

    if (cancelled() || deadlinePassed()) {
        if (!exchanges.isEmpty()) {
            exchanges.first()->error = cancelled() ? QString::fromUtf8(kCancelled) : m_deadlineText;
            firstFailed = 0;
        }
    } else {
        QTimer::singleShot(0, &loop, launch);
        loop.exec();
    }
    cancelPoll.stop();
    deadline.stop();
    for (auto& call : calls) {
        if (call->reply) {
            call->reply->disconnect();
            delete call->reply;
            call->reply = nullptr;
        }
    }
    if (firstFailed >= 0 && cancelled())
        exchanges[firstFailed]->error = QString::fromUtf8(kCancelled);
    if (failed)
        *failed = firstFailed;
    return firstFailed < 0;
}

void WebTransport::startCall(Call& call)
{
    WebExchange& ex = *call.ex;
    ex.started = true;
    QNetworkRequest request(ex.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // One answer per connection keeps the read-buffer limit meaningful.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& header : std::as_const(ex.headers))
        request.setRawHeader(header.first, header.second);
    if (!m_authorization.isEmpty())
        request.setRawHeader("Authorization", m_authorization);
    if (ex.body)
        request.setHeader(QNetworkRequest::ContentLengthHeader, ex.body->size());
    qCDebug(lcWeb).noquote() << ex.method << ex.url.toString(QUrl::RemoveUserInfo);

    QNetworkReply* reply = ex.body ? m_manager->sendCustomRequest(request, ex.method, ex.body)
                                   : m_manager->sendCustomRequest(request, ex.method);
    call.reply = reply;
    reply->setReadBufferSize(kReadBuffer);

    const int connectMs = std::max(1, m_server.web.connectTimeoutSeconds > 0 ? m_server.web.connectTimeoutSeconds : 15) * 1000;
    const int stallMs = std::max(1, m_server.web.stallTimeoutSeconds > 0 ? m_server.web.stallTimeoutSeconds : 30) * 1000;
    call.timer.setSingleShot(true);
    QObject::connect(&call.timer, &QTimer::timeout, reply, [&call, connectMs, stallMs] {
        if (!call.headersSeen && call.timer.interval() == connectMs)
            call.fail(QStringLiteral("сервер не ответил за %1 с").arg(connectMs / 1000));
        else
            call.fail(QStringLiteral("сервер перестал отвечать: нет данных %1 с").arg(stallMs / 1000));
    });
    call.timer.start(connectMs);

    auto takeHeaders = [&call] {
        if (call.headersSeen || call.done)
            return;
        QNetworkReply* r = call.reply;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0)
            return;
        call.headersSeen = true;
        WebExchange& e = *call.ex;
        e.status = status;
        e.reason = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        e.contentType = r->rawHeader("Content-Type");
        e.warning = r->rawHeader("Warning");
        if (is2xx(status) && e.onStart) {
            QString why;
            if (!e.onStart(status, e.contentType, &why))
                call.fail(why);
        }
    };
    auto readBody = [&call, takeHeaders] {
        takeHeaders();
        WebExchange& e = *call.ex;
        while (!call.done && call.failure.isEmpty() && call.reply->bytesAvailable() > 0) {
            const QByteArray chunk = call.reply->read(kReadSlice);
            if (chunk.isEmpty())
                break;
            QString why;
            if (!is2xx(e.status)) {
                if (e.collected.size() + chunk.size() > kMaxErrorBody)
                    call.fail(QStringLiteral("HTTP %1 %2").arg(e.status).arg(QString::fromLatin1(e.reason)));
                else
                    e.collected += chunk;
            } else if (e.onData) {
                if (!e.onData(chunk.constData(), chunk.size(), &why))
                    call.fail(why);
            } else if (e.collected.size() + chunk.size() > e.maxCollectedBytes) {
                e.overLimit = true;
                call.fail(QStringLiteral("ответ больше предела в %1").arg(sizeText(e.maxCollectedBytes)));
            } else {
                e.collected += chunk;
            }
            if (is2xx(e.status) && call.failure.isEmpty() && e.bodyComplete
                && e.bodyComplete(chunk.constData(), chunk.size()) && closeDelimited(*call.reply)) {
                call.complete = true;
                call.reply->abort();
            }
        }
    };

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&call, takeHeaders, stallMs] {
        takeHeaders();
        if (!call.done)
            call.timer.start(stallMs);
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [&call, readBody, stallMs] {
        if (!call.done)
            call.timer.start(stallMs);
        readBody();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&call, stallMs](qint64 sent, qint64) {
        if (sent > 0 && !call.done && !call.headersSeen)
            call.timer.start(stallMs);
    });

    // A pinned certificate is accepted whatever its chain; any other is refused, CA-signed or not.
    const QByteArray pin = m_pin;
    auto checkPin = [&call, pin](QNetworkReply* r) {
        const QSslCertificate peer = r->sslConfiguration().peerCertificate();
        call.peerDigest = peer.isNull() ? QByteArray() : peer.digest(QCryptographicHash::Sha256).toHex();
        call.pinMismatch = call.peerDigest != pin;
        return !call.pinMismatch;
    };
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&call, pin, checkPin](const QList<QSslError>& errors) {
        if (!pin.isEmpty() && checkPin(call.reply)) {
            call.reply->ignoreSslErrors(errors);
            return;
        }
        for (const QSslError& e : errors) {
            qCInfo(lcWeb).noquote() << "TLS:" << e.errorString();
            const QString text = sslErrorText(e);
            if (!call.tlsErrors.contains(text))
                call.tlsErrors << text;
        }
    });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [&call, pin, checkPin] {
        if (!pin.isEmpty() && !checkPin(call.reply))
            call.fail(QStringLiteral("сертификат сервера (SHA-256 %1) не совпадает с закреплённым").arg(
                QString::fromLatin1(call.peerDigest)));
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [&call, readBody] {
        if (call.done)
            return;
        // The body's last bytes may come with finished alone.
        if (!call.complete && call.failure.isEmpty() && call.reply->error() == QNetworkReply::NoError)
            readBody();
        call.done = true;
        call.timer.stop();
        WebExchange& e = *call.ex;
        QNetworkReply& r = *call.reply;
        QString error = call.failure;
        if (call.complete && error.isEmpty()) {
            QString why;
            if (e.onFinish && !e.onFinish(&why))
                error = why;
        } else if (error.isEmpty() && e.status != 0 && !is2xx(e.status)) {
            error = e.status == 401 || e.status == 403
                        ? authenticationError(e.status)
                        : QStringLiteral("HTTP %1 %2").arg(e.status).arg(QString::fromLatin1(e.reason)).trimmed();
        } else if (error.isEmpty() && r.error() == QNetworkReply::SslHandshakeFailedError) {
            if (call.pinMismatch)
                error = QStringLiteral("сертификат сервера (SHA-256 %1) не совпадает с закреплённым")
                            .arg(QString::fromLatin1(call.peerDigest));
            else if (!call.tlsErrors.isEmpty())
                error = QStringLiteral("сертификат сервера не прошёл проверку: %1").arg(call.tlsErrors.join(QStringLiteral("; ")));
            else {
                qCInfo(lcWeb).noquote() << "TLS:" << r.errorString();
                error = QStringLiteral("не удалось установить защищённое соединение с сервером");
            }
        } else if (error.isEmpty() && r.error() != QNetworkReply::NoError) {
            error = transportError(r);
        } else if (error.isEmpty() && e.status == 0) {
            error = QStringLiteral("сервер не прислал HTTP-ответ");
        } else if (error.isEmpty() && e.onFinish) {
            QString why;
            if (!e.onFinish(&why))
                error = why;
        }
        e.error = error;
        qCDebug(lcWeb).noquote() << e.method << e.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << e.status
                                 << (error.isEmpty() ? QStringLiteral("ok") : error);
        call.onEnded(call);
    });
}

} // namespace pacs::internal
