#pragma once
// One end of an end-to-end sealed message pipe through the relay: a secure WebSocket whose
// certificate is pinned, carrying AES-256-GCM frames. The relay sees only ciphertext and the
// relay-auth value; the token and the keys never leave the two ends.

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

class QSslSocket;
class QWebSocket;

class RemoteTunnelSocket : public QObject {
    Q_OBJECT
public:
    explicit RemoteTunnelSocket(QObject* parent = nullptr);
    ~RemoteTunnelSocket() override;

    void open(const QString& host, int port, const QString& connectionId, const QString& token,
              const QString& certFingerprint);
    void sendFrame(const QByteArray& plaintext);
    void close();
    bool isPeerReady() const { return peerReady; }
    // Frames accepted by sendFrame that have not yet been written to the relay.
    int pendingFrames() const { return int(sendQueue.size() + unsealed.size() + bufferedFrameEnds.size()); }
    // Bytes accepted by sendFrame that have not yet left: queued frames and the socket's buffer.
    qint64 queuedBytes() const;

    // End-to-end key of a token: HKDF-SHA256 with the info "e2e".
    static QByteArray deriveKey(const QString& token);
    // What the URL shows the relay instead of the token: HKDF-SHA256 with the info "relay-auth", hex.
    static QString relayAuth(const QString& token);
    // Key of one direction of one connection, from both ends' greeting values (sender's first).
    static QByteArray directionKey(const QByteArray& key, const QByteArray& senderRandom,
                                   const QByteArray& receiverRandom);
    // Frame under a random nonce (the greeting's form); empty on failure.
    static QByteArray encryptFrame(const QByteArray& key, const QByteArray& plaintext);
    static bool decryptFrame(const QByteArray& key, const QByteArray& frame, QByteArray& plaintext);
    static QString normalizeFingerprint(const QString& fingerprint);
    static QUrl tunnelUrl(const QString& host, int port, const QString& connectionId, const QString& token);

    static constexpr int kMaxPlaintext = 1048576 + 4096;
    // Bytes handed to the socket but not yet written: several frames stay in flight, so that TLS,
    // the relay and the other end keep working while the next frame is sealed.
    static constexpr qint64 kSendWindowBytes = 4 * 1048576;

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
    void fail(const QString& reason);
    void acceptGreeting(const QByteArray& message);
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
    QByteArray key;      // from the token; seals the greetings only
    QByteArray sendKey;  // per connection and direction, after the greetings
    QByteArray receiveKey;
    QByteArray localRandom;
    QByteArray peerTag;  // first bytes of each frame's nonce from the other end
    quint64 sendCounter = 0;
    quint64 receiveCounter = 0;
    QString expectedFingerprint;
    bool peerReady = false;
    bool keysReady = false;
    bool failureReported = false;
    QList<QByteArray> unsealed; // waiting for the other end's greeting
    QList<QByteArray> sendQueue;
    qint64 queuedFrameBytes = 0; // of unsealed and sendQueue together
    // For each frame inside the socket, the count of bytes handed over up to its end.
    QList<qint64> bufferedFrameEnds;
    qint64 bytesHanded = 0;
    QString lastError;
};
