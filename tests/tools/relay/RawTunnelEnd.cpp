#include "RawTunnelEnd.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>

bool RawTunnelEnd::connect(quint16 port, const QString& bindAddress, qint64 readBuffer)
{
    if (!bindAddress.isEmpty() && !socket.bind(QHostAddress(bindAddress)))
        return false;
    if (readBuffer > 0)
        socket.setReadBufferSize(readBuffer);
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return socket.waitForEncrypted(10000);
}

int RawTunnelEnd::upgrade(const QByteArray& target)
{
    sendRaw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    QDeadlineTimer deadline(10000);
    while (!buffer.contains("\r\n\r\n") && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        buffer += socket.readAll();
    }
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const QByteArray head = buffer.left(end);
    buffer.remove(0, end + 4);
    return head.split(' ').value(1).toInt();
}

void RawTunnelEnd::sendRaw(const QByteArray& bytes)
{
    socket.write(bytes);
    socket.flush();
}

void RawTunnelEnd::sendFrame(quint8 opcode, const QByteArray& payload, bool fin)
{
    sendRaw(RawTunnelEnd::frame(opcode, payload, fin));
}

QByteArray RawTunnelEnd::frame(quint8 opcode, const QByteArray& payload, bool fin)
{
    QByteArray frame;
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const qint64 n = payload.size();
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n));
    } else {
        frame.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char(n >> (8 * i)));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    for (qint64 i = 0; i < n; ++i)
        frame.append(char(payload.at(i) ^ key[i & 3]));
    return frame;
}

bool RawTunnelEnd::fill(qint64 bytes, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (buffer.size() < bytes) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        buffer += socket.readAll();
        if (deadline.hasExpired() && buffer.size() < bytes)
            return false;
    }
    return true;
}

bool RawTunnelEnd::readFrame(quint8* opcode, QByteArray* payload, int timeoutMs)
{
    if (!fill(2, timeoutMs))
        return false;
    const quint8 b1 = quint8(buffer.at(1));
    if (b1 & 0x80)
        return false; // a server never masks
    qint64 length = b1 & 0x7F;
    int header = 2;
    if (length == 126) {
        if (!fill(4, timeoutMs))
            return false;
        length = (quint8(buffer.at(2)) << 8) | quint8(buffer.at(3));
        header = 4;
    } else if (length == 127) {
        if (!fill(10, timeoutMs))
            return false;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8(buffer.at(2 + i));
        header = 10;
    }
    if (!fill(header + length, timeoutMs))
        return false;
    *opcode = quint8(buffer.at(0)) & 0x0F;
    *payload = buffer.mid(header, length);
    buffer.remove(0, int(header + length));
    return true;
}

bool RawTunnelEnd::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        buffer += socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}
