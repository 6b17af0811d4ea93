#include "remote/RemoteTunnelSocket.h"
#include "remote/tunnelcrypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QtEndian>

#include <algorithm>

Q_LOGGING_CATEGORY(lcTunnel, "quarnelwick.remote.tunnel")

namespace {
constexpr int kRandomSize = 32;
constexpr int kTagSize = 4;
constexpr int kKeepaliveMs = 20000;
constexpr qint64 kSilenceMs = 65000;

const QString kNoCertificate = QStringLiteral("Сервер не предоставил сертификат");
const QString kPinMismatch = QStringLiteral(
    "Отпечаток сертификата сервера не совпадает с ожидаемым — возможна подмена канала. Проверьте адрес "
    "сервера и код подключения.");

QByteArray counterNonce(const QByteArray& tag, quint64 counter)
{
    QByteArray nonce = tag.left(kTagSize);
    nonce.resize(tunnelcrypto::kNonceSize);
    qToBigEndian(counter, nonce.data() + kTagSize);
    return nonce;
}
} // namespace

RemoteTunnelSocket::RemoteTunnelSocket(QObject* parent)
    : QObject(parent)
{
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // A frame is at most one chunk plus its seal; anything larger is not ours.
    socket->setMaxAllowedIncomingMessageSize(kMaxPlaintext + tunnelcrypto::kOverhead);
    socket->setMaxAllowedIncomingFrameSize(kMaxPlaintext + tunnelcrypto::kOverhead);
    connect(socket, &QWebSocket::sslErrors, this, &RemoteTunnelSocket::onSslErrors);
    connect(socket, &QWebSocket::connected, this, &RemoteTunnelSocket::onConnected);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RemoteTunnelSocket::onBinaryMessageReceived);
    connect(socket, &QWebSocket::disconnected, this, &RemoteTunnelSocket::onDisconnected);
    // Qt 6.4 names the error signal "error"; "errorOccurred" came with 6.5.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &RemoteTunnelSocket::onErrorOccurred);
    connect(socket, &QWebSocket::bytesWritten, this, &RemoteTunnelSocket::onBytesWritten);
    connect(socket, &QWebSocket::pong, this, &RemoteTunnelSocket::onPong);
    keepaliveTimer.setInterval(kKeepaliveMs);
    connect(&keepaliveTimer, &QTimer::timeout, this, &RemoteTunnelSocket::onKeepaliveTick);
}

RemoteTunnelSocket::~RemoteTunnelSocket()
{
    // No signal may reach a half-destroyed owner.
    socket->disconnect(this);
    socket->abort();
}

QByteArray RemoteTunnelSocket::deriveKey(const QString& token)
{
    return tunnelcrypto::hkdf(token.toUtf8(), {}, QByteArrayLiteral("e2e"), tunnelcrypto::kKeySize);
}

QString RemoteTunnelSocket::relayAuth(const QString& token)
{
    return QString::fromLatin1(
        tunnelcrypto::hkdf(token.toUtf8(), {}, QByteArrayLiteral("relay-auth"), tunnelcrypto::kKeySize).toHex());
}

QByteArray RemoteTunnelSocket::directionKey(const QByteArray& key, const QByteArray& senderRandom,
                                            const QByteArray& receiverRandom)
{
    if (key.size() != tunnelcrypto::kKeySize || senderRandom.size() != kRandomSize
        || receiverRandom.size() != kRandomSize)
        return {};
    return tunnelcrypto::hkdf(key, senderRandom + receiverRandom, QByteArrayLiteral("frames"),
                              tunnelcrypto::kKeySize);
}

QByteArray RemoteTunnelSocket::encryptFrame(const QByteArray& key, const QByteArray& plaintext)
{
    const QByteArray nonce = tunnelcrypto::randomBytes(tunnelcrypto::kNonceSize);
    if (nonce.isEmpty())
        return {};
    return tunnelcrypto::seal(key, nonce, plaintext);
}

bool RemoteTunnelSocket::decryptFrame(const QByteArray& key, const QByteArray& frame, QByteArray& plaintext)
{
    return tunnelcrypto::open(key, frame, plaintext);
}

QString RemoteTunnelSocket::normalizeFingerprint(const QString& fingerprint)
{
    QString out;
    for (const QChar c : fingerprint)
        if (c.isLetterOrNumber())
            out.append(c.toUpper());
    return out;
}

QUrl RemoteTunnelSocket::tunnelUrl(const QString& host, int port, const QString& connectionId, const QString& token)
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/tunnel"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), connectionId);
    query.addQueryItem(QStringLiteral("token"), relayAuth(token));
    url.setQuery(query);
    return url;
}

void RemoteTunnelSocket::open(const QString& host, int port, const QString& connectionId, const QString& token,
                              const QString& certFingerprint)
{
    peerReady = false;
    keysReady = false;
    failureReported = false;
    key = deriveKey(token);
    localRandom = tunnelcrypto::randomBytes(kRandomSize);
    expectedFingerprint = normalizeFingerprint(certFingerprint);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // No authority vouches for the relay: with an empty list every certificate raises errors, so
    // the pin is always compared.
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    socket->open(tunnelUrl(host, port, connectionId, token));
}

void RemoteTunnelSocket::sendFrame(const QByteArray& plaintext)
{
    if (!keysReady) {
        unsealed.append(plaintext);
        queuedFrameBytes += plaintext.size();
        return;
    }
    const QByteArray frame = tunnelcrypto::seal(sendKey, counterNonce(localRandom, sendCounter), plaintext);
    if (frame.isEmpty())
        return; // sealing failed: the message is dropped, as a send on a dead key would be
    ++sendCounter;
    sendQueue.append(frame);
    queuedFrameBytes += frame.size();
    pumpSendQueue();
}

qint64 RemoteTunnelSocket::queuedBytes() const
{
    return queuedFrameBytes + socketBacklog();
}

qint64 RemoteTunnelSocket::socketBacklog() const
{
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void RemoteTunnelSocket::close()
{
    peerReady = false;
    keepaliveTimer.stop();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

bool RemoteTunnelSocket::pinMatches() const
{
    const QSslCertificate cert = socket->sslConfiguration().peerCertificate();
    if (cert.isNull() || expectedFingerprint.isEmpty())
        return false;
    const QString digest = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
    return normalizeFingerprint(digest) == expectedFingerprint;
}

void RemoteTunnelSocket::fail(const QString& reason)
{
    if (failureReported)
        return;
    failureReported = true;
    emit connectionFailed(reason);
}

void RemoteTunnelSocket::refuse(const QString& reason)
{
    fail(reason);
    socket->abort();
}

void RemoteTunnelSocket::onSslErrors(const QList<QSslError>& errors)
{
    if (socket->sslConfiguration().peerCertificate().isNull()) {
        refuse(kNoCertificate);
        return;
    }
    if (!pinMatches()) {
        refuse(kPinMismatch);
        return;
    }
    socket->ignoreSslErrors(errors);
}

void RemoteTunnelSocket::onConnected()
{
    // Compared again here, so that a certificate that raised no error is not taken unseen.
    if (!pinMatches()) {
        refuse(socket->sslConfiguration().peerCertificate().isNull() ? kNoCertificate : kPinMismatch);
        return;
    }
    if (!tls) {
        tls = socket->findChild<QSslSocket*>();
        if (tls)
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &RemoteTunnelSocket::onEncryptedBytesWritten);
    }
    QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                      {QStringLiteral("r"), QString::fromLatin1(localRandom.toBase64())}};
    const QByteArray frame = encryptFrame(key, QJsonDocument(hello).toJson(QJsonDocument::Compact));
    if (frame.isEmpty()) {
        refuse(QStringLiteral("не удалось зашифровать приветствие"));
        return;
    }
    sendQueue.append(frame);
    queuedFrameBytes += frame.size();
    pumpSendQueue();
}

void RemoteTunnelSocket::acceptGreeting(const QByteArray& message)
{
    QByteArray plain;
    if (!decryptFrame(key, message, plain))
        return;
    const QJsonObject obj = QJsonDocument::fromJson(plain).object();
    const QByteArray peerRandom = QByteArray::fromBase64(obj.value(QStringLiteral("r")).toString().toLatin1());
    if (obj.value(QStringLiteral("type")).toString() != QLatin1String("hello") || peerRandom.size() != kRandomSize
        || peerRandom == localRandom) // our own greeting sent back
        return;
    sendKey = directionKey(key, localRandom, peerRandom);
    receiveKey = directionKey(key, peerRandom, localRandom);
    if (sendKey.isEmpty() || receiveKey.isEmpty())
        return;
    peerTag = peerRandom.left(kTagSize);
    sendCounter = 0;
    receiveCounter = 0;
    keysReady = true;
    lastActivity.restart();
    peerReady = true;
    keepaliveTimer.start();
    sealPending();
    emit connectedToPeer();
}

void RemoteTunnelSocket::sealPending()
{
    const QList<QByteArray> waiting = std::exchange(unsealed, {});
    for (const QByteArray& plain : waiting)
        queuedFrameBytes -= plain.size();
    for (const QByteArray& plain : waiting)
        sendFrame(plain);
}

void RemoteTunnelSocket::onBinaryMessageReceived(const QByteArray& message)
{
    if (!keysReady) {
        acceptGreeting(message);
        return;
    }
    // Only the next frame of the other end's direction opens: replayed, reordered, reflected and
    // foreign frames are dropped without a word.
    if (message.size() < tunnelcrypto::kOverhead || message.left(tunnelcrypto::kNonceSize) != counterNonce(peerTag, receiveCounter))
        return;
    QByteArray plain;
    if (!decryptFrame(receiveKey, message, plain))
        return;
    ++receiveCounter;
    lastActivity.restart();
    emit frameReceived(plain);
}

void RemoteTunnelSocket::onDisconnected()
{
    const bool wasReady = peerReady;
    peerReady = false;
    keepaliveTimer.stop();
    QString reason = socket->closeReason();
    if (reason.isEmpty())
        reason = lastError;
    if (wasReady) {
        emit disconnectedFromRelay(reason);
        return;
    }
    fail(reason.isEmpty() ? QStringLiteral("Соединение закрыто до готовности собеседника") : reason);
}

void RemoteTunnelSocket::onErrorOccurred(QAbstractSocket::SocketError)
{
    lastError = socket->errorString();
    if (!peerReady)
        fail(lastError);
}

void RemoteTunnelSocket::onBytesWritten(qint64)
{
    const bool retired = retireWrittenFrames();
    pumpSendQueue();
    // Told only from here, after bytes left, so that a sender feeding the next chunk on this
    // signal never recurses into sendFrame.
    if (retired)
        emit frameWritten();
}

void RemoteTunnelSocket::onEncryptedBytesWritten(qint64)
{
    retireWrittenFrames();
    pumpSendQueue();
    // The backlog shrank even when no frame was retired: whoever waits for room is told.
    emit frameWritten();
}

bool RemoteTunnelSocket::retireWrittenFrames()
{
    const qint64 left = socket->bytesToWrite();
    const qint64 written = left == 0 ? bytesHanded : bytesHanded - left;
    bool any = false;
    while (!bufferedFrameEnds.isEmpty() && bufferedFrameEnds.first() <= written) {
        bufferedFrameEnds.removeFirst();
        any = true;
    }
    return any;
}

void RemoteTunnelSocket::pumpSendQueue()
{
    while (!sendQueue.isEmpty() && socket->state() == QAbstractSocket::ConnectedState
           && socketBacklog() < kSendWindowBytes) {
        const QByteArray frame = sendQueue.takeFirst();
        queuedFrameBytes -= frame.size();
        const qint64 before = socket->bytesToWrite();
        const qint64 sent = socket->sendBinaryMessage(frame);
        if (sent != frame.size())
            qCWarning(lcTunnel) << "RemoteTunnelSocket: sendBinaryMessage вернул" << sent << "вместо ожидаемых"
                                << frame.size() << "байт, состояние сокета:" << socket->state()
                                << socket->errorString();
        // What the socket took, WebSocket headers included; the payload's size when it wrote
        // some of it at once.
        const qint64 handed = std::max<qint64>(socket->bytesToWrite() - before, frame.size());
        bytesHanded += handed;
        if (socket->bytesToWrite() > 0)
            bufferedFrameEnds.append(bytesHanded);
        else
            bufferedFrameEnds.clear();
    }
}

void RemoteTunnelSocket::onPong(quint64, const QByteArray&)
{
    lastActivity.restart();
}

void RemoteTunnelSocket::onKeepaliveTick()
{
    if (!peerReady)
        return;
    if (lastActivity.isValid() && lastActivity.elapsed() > kSilenceMs) {
        keepaliveTimer.stop();
        socket->abort();
        return;
    }
    socket->ping();
}
