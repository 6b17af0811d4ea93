#pragma once
// A tunnel end written by hand over QSslSocket, for what a well-behaved WebSocket client never
// does: requests the relay must refuse, frame headers it must cut, and a reader that stops.

#include <QByteArray>
#include <QSslSocket>
#include <QString>

class RawTunnelEnd {
public:
    // TLS to the relay on 127.0.0.1, from bindAddress when given; readBuffer > 0 caps what the
    // socket reads ahead of the test (a reader that stops then stops the relay's writes).
    bool connect(quint16 port, const QString& bindAddress = {}, qint64 readBuffer = 0);
    // Sends the upgrade request for target and returns the answer's HTTP status (0: none came).
    int upgrade(const QByteArray& target);
    void sendRaw(const QByteArray& bytes);
    // A masked client frame.
    void sendFrame(quint8 opcode, const QByteArray& payload, bool fin = true);
    static QByteArray frame(quint8 opcode, const QByteArray& payload, bool fin = true);
    // The next whole frame the relay sent; false when none came in time or the stream ended.
    bool readFrame(quint8* opcode, QByteArray* payload, int timeoutMs);
    bool waitClosed(int timeoutMs);

    QSslSocket socket;

private:
    bool fill(qint64 bytes, int timeoutMs);
    QByteArray buffer;
};
