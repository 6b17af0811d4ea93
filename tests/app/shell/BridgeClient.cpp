/*
 * Sends requests to a server that may run in the calling thread, either through a curl process or
 * as raw bytes on a socket. For that reason the waits for connection and answer poll with
 * QTest::qWait, which keeps the event loop turning; a blocking wait would stop the server from
 * answering.
 */
#include "BridgeClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace bridgetest {

quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, so the number is not reserved.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

HttpAnswer parseAnswer(const QByteArray& raw)
{
    HttpAnswer answer;
    answer.raw = raw;
    const int end = raw.indexOf("\r\n\r\n");
    // Without the blank line the head is incomplete: status stays 0 and only raw is filled.
    if (end < 0)
        return answer;
    answer.head = raw.left(end);
    answer.body = raw.mid(end + 4);
    const QList<QByteArray> lines = answer.head.split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() >= 2)
        answer.status = statusLine.at(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // Splits at the first colon, so a value may contain more. A repeated header keeps its last
        // value.
        if (colon > 0)
            answer.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    return answer;
}

HttpAnswer curl(quint16 port, const QByteArray& method, const QString& path, const QStringList& extraArgs)
{
    QProcess process;
    QStringList args = {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                        QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-X"), QString::fromLatin1(method)};
    args << extraArgs << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    process.start(QStringLiteral("curl"), args);
    QElapsedTimer clock;
    clock.start();
    // curl gives up by itself after 10 seconds, so the kill below is only for a process that
    // hangs.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 15000)
        QTest::qWait(5);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return parseAnswer(process.readAllStandardOutput());
}

QByteArray rawExchange(quint16 port, const QList<QByteArray>& chunks, int pauseMs, int timeoutMs, bool* closedByServer)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QElapsedTimer clock;
    clock.start();
    while (socket.state() != QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    QByteArray received;
    for (int i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            QTest::qWait(pauseMs);
        socket.write(chunks.at(i));
        socket.flush();
    }
    clock.restart();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        QTest::qWait(5);
        received += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after the loop's last read.
    received += socket.readAll();
    if (closedByServer)
        *closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    return received;
}

} // namespace bridgetest
