/*
 * Runs an encrypted message channel to a peer over a WebSocket to a relay. open() derives the
 * greeting secrets and dials; once connected, each end sends a sealed greeting, acceptGreeting
 * turns the peer's into one key per direction, and acceptConfirmation declares the peer ready.
 * Outgoing messages wait as plaintext until those keys exist, then pass sealed through sendQueue
 * into the socket as its backlog allows. Incoming frames must carry the next expected counter
 * before they are opened and emitted. Sealing order therefore has to equal sending order.
 */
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
#include <utility>

Q_LOGGING_CATEGORY(lcTunnel, "quarnelwick.remote.tunnel")

namespace {
constexpr int kRandomSize = 32;
constexpr int kTagSize = 4;
constexpr int kKeepaliveMs = 20000;
// Tested on keepalive ticks, so the cut comes at the first tick past this limit: with nothing
// heard after readiness, the ticks at 20, 40 and 60 s ping and the one at 80 s aborts.
constexpr qint64 kSilenceMs = 65000;

const QString kNoCertificate = QStringLiteral("Сервер не предоставил сертификат");
const QString kPinMismatch = QStringLiteral(
    "Отпечаток сертификата сервера не совпадает с ожидаемым — возможна подмена канала. Проверьте адрес "
    "сервера и код подключения.");
const QString kBadAccessKey = QStringLiteral(
    "Ключ доступа должен состоять из 43 символов: латинских букв, цифр, «-» и «_». Скопируйте его из кода "
    "подключения целиком.");

// Nonce of a direction's frame: the first four bytes of the sender's random, then the counter as
// eight big-endian bytes. Tag a1b2c3d4 with counter 1 gives a1b2c3d4 0000000000000001. A nonce
// must not repeat under one AES-GCM key, which the growing counter ensures.
QByteArray counterNonce(const QByteArray& tag, quint64 counter)
{
    QByteArray nonce = tag.left(kTagSize);
    // Must come before the write below, which needs eight bytes of room after the tag.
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
    // Otherwise the socket takes in all that arrives, however far this end is behind.
    socket->setReadBufferSize(kReadBufferBytes);
    connect(socket, &QWebSocket::sslErrors, this, &RemoteTunnelSocket::onSslErrors);
    connect(socket, &QWebSocket::connected, this, &RemoteTunnelSocket::onConnected);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RemoteTunnelSocket::onBinaryMessageReceived);
    // The fragments of one message are counted as they come, so that a message without end is
    // cut at the bound and not gathered first.
    connect(socket, &QWebSocket::binaryFrameReceived, this, [this](const QByteArray& fragment, bool last) {
        // Two fragments of 1,000,000 bytes each pass singly, but the second brings the sum to
        // 2,000,000 and breaks the tunnel off. The last fragment sets the sum back for the next
        // message.
        messageBytes += fragment.size();
        if (messageBytes > kMaxPlaintext + tunnelcrypto::kOverhead)
            breakOff(oversizeText());
        if (last)
            messageBytes = 0;
    });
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
    forgetSecrets();
}

// Covers the derived keys and the private half of the exchange. localPublic and localRandom are
// left out because the greeting hands them to the other end anyway.
void RemoteTunnelSocket::forgetSecrets()
{
    tunnelcrypto::wipe(greetingKey);
    tunnelcrypto::wipe(salt);
    tunnelcrypto::wipe(sendKey);
    tunnelcrypto::wipe(receiveKey);
    ephemeral.reset();
}

QString RemoteTunnelSocket::relayAuth(const QString& token)
{
    return QString::fromLatin1(
        tunnelcrypto::hkdf(token.toUtf8(), {}, QByteArrayLiteral("relay-auth"), tunnelcrypto::kKeySize).toHex());
}

// Returns an empty key for an access key of the wrong size, which open() takes as a reason to fail
// before dialling.
QByteArray RemoteTunnelSocket::helloKey(const QByteArray& accessKey)
{
    if (accessKey.size() != tunnelcrypto::kKeySize)
        return {};
    return tunnelcrypto::hkdf(accessKey, {}, QByteArrayLiteral("hello v2"), tunnelcrypto::kKeySize);
}

// Differs from helloKey only in its info label, which is enough for HKDF to give unrelated output
// from the same access key.
QByteArray RemoteTunnelSocket::pskSalt(const QByteArray& accessKey)
{
    if (accessKey.size() != tunnelcrypto::kKeySize)
        return {};
    return tunnelcrypto::hkdf(accessKey, {}, QByteArrayLiteral("psk v2"), tunnelcrypto::kKeySize);
}

// The sender's values come first in each pair, so the two ends get matching keys by swapping the
// arguments: what one computes as its sending key the other computes as its receiving key. The
// size checks also fix where each part starts in the concatenated info.
QByteArray RemoteTunnelSocket::directionKey(const QByteArray& salt, const QByteArray& shared,
                                            const QByteArray& senderPublic, const QByteArray& receiverPublic,
                                            const QByteArray& senderRandom, const QByteArray& receiverRandom)
{
    if (salt.size() != tunnelcrypto::kKeySize || shared.size() != tunnelcrypto::kKeySize
        || senderPublic.size() != tunnelcrypto::kPublicKeySize || receiverPublic.size() != tunnelcrypto::kPublicKeySize
        || senderRandom.size() != kRandomSize || receiverRandom.size() != kRandomSize)
        return {};
    // Both public keys and both randoms bind the keys to this one exchange and its direction.
    return tunnelcrypto::hkdf(shared, salt,
                              QByteArrayLiteral("frames v2") + senderPublic + receiverPublic + senderRandom
                                  + receiverRandom,
                              tunnelcrypto::kKeySize);
}

// The greeting key depends on the access key alone and so returns with each connection that uses
// it. A counter starting at zero would repeat nonces under it, hence a random one.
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

// Drops separators and case, so that differently written fingerprints compare equal: "ab:cd 12"
// becomes "ABCD12".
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
                              const QString& accessKey, const QString& certFingerprint)
{
    // State of an earlier attempt is cleared before anything can fail, so that fail() may report
    // once for this attempt.
    breakReason.clear();
    messageBytes = 0;
    peerReady = false;
    keysReady = false;
    failureReported = false;
    foreignGreeting = false;
    forgetSecrets();
    QByteArray psk = tunnelcrypto::accessKeyBytes(accessKey);
    greetingKey = helloKey(psk);
    salt = pskSalt(psk);
    // Both values derived from the access key exist by now, so its decoded bytes are no longer
    // needed.
    tunnelcrypto::wipe(psk);
    ephemeral = tunnelcrypto::newEphemeralKey();
    localPublic = tunnelcrypto::publicKey(ephemeral);
    localRandom = tunnelcrypto::randomBytes(kRandomSize);
    if (greetingKey.isEmpty() || salt.isEmpty() || localPublic.isEmpty() || localRandom.isEmpty()) {
        const QString reason = tunnelcrypto::accessKeyBytes(accessKey).isEmpty()
                                   ? kBadAccessKey
                                   : QStringLiteral("Не удалось подготовить ключи шифрования соединения");
        forgetSecrets();
        // Told from the event loop, as every other failure is: the caller is still wiring itself.
        QMetaObject::invokeMethod(this, [this, reason] { fail(reason); }, Qt::QueuedConnection);
        return;
    }
    expectedFingerprint = normalizeFingerprint(certFingerprint);
    // This local hides the member tls, which is the socket that onConnected looks up.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // No authority vouches for the relay: with an empty list every certificate raises errors, so
    // the pin is always compared.
    tls.setCaCertificates({});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
    socket->open(tunnelUrl(host, port, connectionId, token));
}

// Before the keys exist the plaintext is parked and sealPending later sends it through here again.
// Afterwards the message is sealed at once with the next counter and queued, even if the peer has
// not yet confirmed.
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
    // Advanced only after a successful seal: the receiver accepts just the next counter, so a
    // number spent on a dropped message would make it reject what follows.
    ++sendCounter;
    sendQueue.append(frame);
    // Counts the sealed size, the same amount pumpSendQueue takes off when the frame leaves the
    // queue.
    queuedFrameBytes += frame.size();
    pumpSendQueue();
}

qint64 RemoteTunnelSocket::queuedBytes() const
{
    return queuedFrameBytes + socketBacklog();
}

qint64 RemoteTunnelSocket::socketBacklog() const
{
    // Until onConnected has found the TLS socket, the WebSocket's own count has to do.
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void RemoteTunnelSocket::close()
{
    peerReady = false;
    keepaliveTimer.stop();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

// A missing certificate or an empty expected fingerprint counts as a mismatch, so a connection
// without a pin is refused. The digest covers the whole certificate, so a renewed one needs a new
// pin even if its key stays the same.
bool RemoteTunnelSocket::pinMatches() const
{
    const QSslCertificate cert = socket->sslConfiguration().peerCertificate();
    if (cert.isNull() || expectedFingerprint.isEmpty())
        return false;
    const QString digest = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
    return normalizeFingerprint(digest) == expectedFingerprint;
}

// Several paths may report the same broken attempt, for example refuse() and then onDisconnected
// after its abort. The first reason wins and later ones are swallowed until open() clears the
// flag.
void RemoteTunnelSocket::fail(const QString& reason)
{
    if (failureReported)
        return;
    failureReported = true;
    emit connectionFailed(reason);
}

void RemoteTunnelSocket::refuse(const QString& reason)
{
    // Reported before the abort, so that the precise reason comes ahead of the general one
    // onDisconnected would give.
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
    // Reached only with a matching pin. Qt needs this call made while the sslErrors signal is
    // being handled, otherwise the handshake is dropped.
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
        if (tls) {
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &RemoteTunnelSocket::onEncryptedBytesWritten);
            tls->setReadBufferSize(kReadBufferBytes);
        }
    }
    QJsonObject hello{{QStringLiteral("type"), QStringLiteral("hello")},
                      {QStringLiteral("v"), 2},
                      {QStringLiteral("e"), QString::fromLatin1(localPublic.toBase64())},
                      {QStringLiteral("r"), QString::fromLatin1(localRandom.toBase64())}};
    const QByteArray frame = encryptFrame(greetingKey, QJsonDocument(hello).toJson(QJsonDocument::Compact));
    if (frame.isEmpty()) {
        refuse(QStringLiteral("не удалось зашифровать приветствие"));
        return;
    }
    // Queued directly, since sendFrame would park the greeting until keys exist, and those keys
    // depend on the exchange of greetings.
    sendQueue.append(frame);
    queuedFrameBytes += frame.size();
    pumpSendQueue();
}

// Derives the direction keys from the peer's greeting. One that does not open, is malformed or
// fails the key agreement is ignored with keysReady still false, so a later proper greeting can
// still complete the exchange.
void RemoteTunnelSocket::acceptGreeting(const QByteArray& message)
{
    QByteArray plain;
    if (!decryptFrame(greetingKey, message, plain)) {
        foreignGreeting = true;
        return;
    }
    const QJsonObject obj = QJsonDocument::fromJson(plain).object();
    const QByteArray peerPublic = QByteArray::fromBase64(obj.value(QStringLiteral("e")).toString().toLatin1());
    const QByteArray peerRandom = QByteArray::fromBase64(obj.value(QStringLiteral("r")).toString().toLatin1());
    if (obj.value(QStringLiteral("type")).toString() != QLatin1String("hello")
        || obj.value(QStringLiteral("v")).toInt() != 2 || peerPublic.size() != tunnelcrypto::kPublicKeySize
        || peerRandom.size() != kRandomSize)
        return;
    // Both ends seal greetings under the same key, so a reflected one opens correctly and has to
    // be recognised by its content.
    if (peerPublic == localPublic || peerRandom == localRandom) // our own greeting sent back
        return;
    QByteArray shared = tunnelcrypto::agree(ephemeral, peerPublic);
    if (shared.isEmpty())
        return;
    // The argument pairs are mirrored between these two calls; mixing them up would leave the ends
    // with keys that do not match.
    QByteArray toPeer = directionKey(salt, shared, localPublic, peerPublic, localRandom, peerRandom);
    QByteArray fromPeer = directionKey(salt, shared, peerPublic, localPublic, peerRandom, localRandom);
    tunnelcrypto::wipe(shared);
    if (toPeer.isEmpty() || fromPeer.isEmpty())
        return;
    sendKey = std::move(toPeer);
    receiveKey = std::move(fromPeer);
    // Forward secrecy: with the private half gone, not even the access key opens this connection
    // again. Later greetings are not looked at, so the greeting keys go too.
    ephemeral.reset();
    tunnelcrypto::wipe(greetingKey);
    tunnelcrypto::wipe(salt);
    peerTag = peerRandom.left(kTagSize);
    // Counting from zero is possible because the direction keys are new for this connection.
    sendCounter = 0;
    receiveCounter = 0;
    // Must be set before sealPending, whose sendFrame calls would otherwise put the messages back
    // into unsealed. It also makes onBinaryMessageReceived treat what follows as counted frames.
    keysReady = true;
    // The first frame of this direction proves the keys to the other end; a greeting replayed by
    // someone without its private half never gets one back, so it never becomes a peer.
    const QByteArray proof = tunnelcrypto::seal(sendKey, counterNonce(localRandom, sendCounter), confirmation());
    if (proof.isEmpty()) {
        refuse(QStringLiteral("не удалось зашифровать подтверждение ключей"));
        return;
    }
    // The confirmation used counter 0, so the first parked message is sealed with 1.
    ++sendCounter;
    sendQueue.append(proof);
    queuedFrameBytes += proof.size();
    pumpSendQueue();
    // Runs after the confirmation is queued, because the peer takes the first frame it opens for
    // the confirmation and refuses the connection if it is anything else.
    sealPending();
}

// The frame has already opened under receiveKey at this point, so the text only has to show that
// it is the expected first message.
void RemoteTunnelSocket::acceptConfirmation(const QByteArray& plain)
{
    if (plain != confirmation()) {
        refuse(QStringLiteral("Удалённая сторона нарушила порядок установки шифрованного соединения"));
        return;
    }
    // Started before the timer, so that the first tick measures silence from the moment of
    // readiness.
    lastActivity.restart();
    peerReady = true;
    keepaliveTimer.start();
    // Emitted last, when the state is complete, so a slot may send right away.
    emit connectedToPeer();
}

void RemoteTunnelSocket::sealPending()
{
    // The list is emptied first, and its plaintext sizes are taken off before sendFrame adds the
    // sealed sizes. Messages of 100 and 50 bytes lower the count by 150, then each returns with
    // its seal included.
    const QList<QByteArray> waiting = std::exchange(unsealed, {});
    for (const QByteArray& plain : waiting)
        queuedFrameBytes -= plain.size();
    for (const QByteArray& plain : waiting)
        sendFrame(plain);
}

QString RemoteTunnelSocket::oversizeText()
{
    // The shift rounds down to whole megabytes: 1,052,672 >> 20 shows as 1.
    return QStringLiteral("Удалённый компьютер прислал сообщение больше допустимого (%1 МБ) — соединение "
                          "разорвано, чтобы не занимать память этого компьютера. Повторите попытку; если ошибка "
                          "повторяется, на удалённом компьютере установлена несовместимая или подменённая программа.")
        .arg(kMaxPlaintext >> 20);
}

// For a ready tunnel the reason is stored and reaches the owner through onDisconnected. Before
// readiness it is reported here at once, and the report after the abort is swallowed by fail().
// The first stored reason is kept.
void RemoteTunnelSocket::breakOff(const QString& reason)
{
    if (breakReason.isEmpty())
        breakReason = reason;
    lastError = reason;
    if (!peerReady)
        fail(reason);
    socket->abort();
}

// What a message means depends on the stage: a greeting until the keys exist, then the
// confirmation, then payload for the owner.
void RemoteTunnelSocket::onBinaryMessageReceived(const QByteArray& message)
{
    // Never more than one chunk and its seal, whatever the socket let through.
    if (message.size() > kMaxPlaintext + tunnelcrypto::kOverhead) {
        breakOff(oversizeText());
        return;
    }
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
    // Moves on only after the frame has authenticated, so a forgery carrying the expected nonce
    // does not push the count out of step. With the counter at 5, frames numbered 4 and 6 are
    // dropped, while a genuine 5 is accepted and 6 becomes the next.
    ++receiveCounter;
    if (!peerReady) {
        acceptConfirmation(plain);
        return;
    }
    lastActivity.restart();
    emit frameReceived(plain);
}

void RemoteTunnelSocket::onDisconnected()
{
    // Read before the flag is cleared, as it decides between reporting a lost tunnel and a failed
    // attempt.
    const bool wasReady = peerReady;
    peerReady = false;
    keepaliveTimer.stop();
    // The most specific reason wins: this end's own, then the socket's size limit, then the text
    // the relay closed with, then the last socket error. A tunnel that was ready may still report
    // an empty one.
    QString reason = breakReason;
    if (reason.isEmpty() && socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        reason = oversizeText();
    if (reason.isEmpty())
        reason = socket->closeReason();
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
    // Once the peer is ready the error is only remembered, and onDisconnected uses it if nothing
    // better is known.
    if (!peerReady)
        fail(lastError);
}

void RemoteTunnelSocket::onBytesWritten(qint64)
{
    const bool retired = retireWrittenFrames();
    // Refills the socket before the signal, so that a listener sees the queue as it stands after
    // the move.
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

// Compares running totals: with 300 bytes handed over, ends at 100, 200 and 300 and 150 still in
// the socket, 150 are written. The first frame is retired and the second, half out, stays.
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
    // The window is checked before each frame and not against its size, so the backlog may pass
    // the limit by one frame. While the socket is not connected the frames stay queued.
    while (!sendQueue.isEmpty() && socket->state() == QAbstractSocket::ConnectedState
           && socketBacklog() < kSendWindowBytes) {
        const QByteArray frame = sendQueue.takeFirst();
        // From here the bytes show up in socketBacklog, and leaving them in this count would make
        // queuedBytes report them twice.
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
        // If the buffer grows from 0 to 1008 for a 1000-byte frame, 1008 are added, header
        // included. If it grows by just 300 because the rest went out at once, the frame's 1000
        // are used.
        bytesHanded += handed;
        // An empty buffer means nothing handed over is still waiting, so no frame end needs
        // tracking.
        if (socket->bytesToWrite() > 0)
            bufferedFrameEnds.append(bytesHanded);
        else
            bufferedFrameEnds.clear();
    }
}

// A pong counts as a sign of life just like a frame, which keeps an idle but healthy tunnel open.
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
        // Aborts without a closing handshake, which a silent relay would not answer. peerReady is
        // still true, so onDisconnected reports a lost tunnel.
        socket->abort();
        return;
    }
    socket->ping();
}
