#pragma once
// One end of an end-to-end sealed message pipe through the relay: a secure WebSocket whose
// certificate is pinned, carrying AES-256-GCM frames. Two secrets are kept apart: the relay token
// only admits the tunnel to the relay (the URL shows a value derived from it), while the keys come
// from the access key, which the relay never holds, and a fresh X25519 exchange per connection:
// whoever holds the relay server reads nothing, and recorded traffic stays closed even to someone
// who later learns the access key. Each end's first frame confirms its keys; only then is the
// other end ready.

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "remote/tunnelcrypto.h"

class QSslSocket;
class QWebSocket;

class RemoteTunnelSocket : public QObject {
    Q_OBJECT
public:
    explicit RemoteTunnelSocket(QObject* parent = nullptr);
    ~RemoteTunnelSocket() override;

    // token: admission to the relay only; accessKey (43 base64url characters): every end-to-end key.
    void open(const QString& host, int port, const QString& connectionId, const QString& token,
              const QString& accessKey, const QString& certFingerprint);
    void sendFrame(const QByteArray& plaintext);
    void close();
    bool isPeerReady() const { return peerReady; }
    // A greeting came that did not open under this access key: the other end holds another key
    // (or speaks an older version), or the relay slipped something in.
    bool sawForeignGreeting() const { return foreignGreeting; }
    // Frames accepted by sendFrame that have not yet been written to the relay.
    int pendingFrames() const { return int(sendQueue.size() + unsealed.size() + bufferedFrameEnds.size()); }
    // Bytes accepted by sendFrame that have not yet left: queued frames and the socket's buffer.
    qint64 queuedBytes() const;

    // What the URL shows the relay instead of the token: HKDF-SHA256 with the info "relay-auth", hex.
    static QString relayAuth(const QString& token);
    // Seals the greetings: HKDF-SHA256 of the access key's bytes with the info "hello v2".
    static QByteArray helloKey(const QByteArray& accessKey);
    // Salt of the direction keys: HKDF-SHA256 of the access key's bytes with the info "psk v2".
    static QByteArray pskSalt(const QByteArray& accessKey);
    // Key of one direction of one connection: HKDF-SHA256 of the X25519 secret, salted with
    // pskSalt, its info "frames v2" followed by the sender's and the receiver's public keys and
    // then their randoms. Empty when a part has the wrong size.
    static QByteArray directionKey(const QByteArray& salt, const QByteArray& shared, const QByteArray& senderPublic,
                                   const QByteArray& receiverPublic, const QByteArray& senderRandom,
                                   const QByteArray& receiverRandom);
    // The first frame of each direction, sealed under its key: proof that the sender holds it.
    static QByteArray confirmation() { return QByteArrayLiteral("ready v2"); }
    // Frame under a random nonce (the greeting's form); empty on failure.
    static QByteArray encryptFrame(const QByteArray& key, const QByteArray& plaintext);
    static bool decryptFrame(const QByteArray& key, const QByteArray& frame, QByteArray& plaintext);
    static QString normalizeFingerprint(const QString& fingerprint);
    static QUrl tunnelUrl(const QString& host, int port, const QString& connectionId, const QString& token);

    static constexpr int kMaxPlaintext = 1048576 + 4096;
    // Bytes handed to the socket but not yet written: several frames stay in flight, so that TLS,
    // the relay and the other end keep working while the next frame is sealed.
    static constexpr qint64 kSendWindowBytes = 4 * 1048576;
    // Received bytes the socket holds at most before they are read as frames: room for a few of
    // the largest frames. Past it the socket stops reading, so that a sender faster than this end
    // meets TCP back-pressure instead of this end's memory.
    static constexpr qint64 kReadBufferBytes = 4 * 1048576;
    // Why the tunnel was cut when the other end sent a message larger than a frame may hold.
    static QString oversizeText();

signals:
    void connectedToPeer();
    void frameReceived(const QByteArray& plaintext);
    void disconnectedFromRelay(const QString& reason);
    void connectionFailed(const QString& reason);
    // One more frame has been written to the relay, or sealed bytes have left for it; a
    // streaming sender refills from here, a sender waiting for room looks again.
    void frameWritten();

private slots:
    void onSslErrors(const QList<QSslError>& errors);
    void onConnected();
    void onBinaryMessageReceived(const QByteArray& message);
    void onDisconnected();
    void onErrorOccurred(QAbstractSocket::SocketError error);
    void onBytesWritten(qint64 bytes);
    void onEncryptedBytesWritten(qint64 bytes);
    void onPong(quint64 elapsedTime, const QByteArray& payload);
    void onKeepaliveTick();

private:
    bool pinMatches() const;
    void refuse(const QString& reason);
    // Cuts a ready tunnel for a reason of this end's own, which its end then reports.
    void breakOff(const QString& reason);
    void fail(const QString& reason);
    void acceptGreeting(const QByteArray& message);
    void acceptConfirmation(const QByteArray& plain);
    void forgetSecrets();
    void sealPending();
    void pumpSendQueue();
    // Forgets the frames whose bytes have left the socket; true when any did.
    bool retireWrittenFrames();
    // Bytes inside the sockets: those still to be sealed by TLS and those sealed but not sent.
    qint64 socketBacklog() const;

    QWebSocket* socket = nullptr;
    // The WebSocket's TLS socket: its bytesToWrite ends at sealing, while sealed bytes wait in it
    // for a peer that does not read; only this one tells how many.
    QSslSocket* tls = nullptr;
    QTimer keepaliveTimer;
    QElapsedTimer lastActivity;
    QByteArray greetingKey; // from the access key; seals the greetings only
    QByteArray salt;        // from the access key; mixed into the direction keys
    tunnelcrypto::EphemeralKey ephemeral; // freed as soon as the direction keys are made
    QByteArray localPublic;
    QByteArray sendKey;  // per connection and direction, after the greetings
    QByteArray receiveKey;
    QByteArray localRandom;
    QByteArray peerTag;  // first bytes of each frame's nonce from the other end
    quint64 sendCounter = 0;
    quint64 receiveCounter = 0;
    QString expectedFingerprint;
    bool peerReady = false;
    bool keysReady = false;
    bool foreignGreeting = false;
    bool failureReported = false;
    QList<QByteArray> unsealed; // waiting for the other end's greeting
    QList<QByteArray> sendQueue;
    qint64 queuedFrameBytes = 0; // of unsealed and sendQueue together
    // For each frame inside the socket, the count of bytes handed over up to its end.
    QList<qint64> bufferedFrameEnds;
    qint64 bytesHanded = 0;
    QString lastError;
    QString breakReason; // set by breakOff; wins over what the socket says
    qint64 messageBytes = 0; // of the message whose fragments are arriving
};
