#pragma once
// Real clients of the local bridge for the tests: curl, and a raw loopback socket for what curl
// will not send (split segments, broken lengths, silence).

#include <QByteArray>
#include <QHash>
#include <QStringList>

namespace bridgetest {

struct HttpAnswer {
    int status = 0; // 0: no answer at all
    QByteArray head; // status line and headers as received
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray raw;
};

// A loopback port that was free a moment ago.
quint16 freePort();

HttpAnswer parseAnswer(const QByteArray& raw);

// Runs curl against http://127.0.0.1:<port><path> while this thread's event loop keeps serving.
HttpAnswer curl(quint16 port, const QByteArray& method, const QString& path, const QStringList& extraArgs = {});

// Writes the chunks with pauses between them and collects everything until the server closes
// the connection or timeoutMs passes; the event loop keeps running meanwhile.
QByteArray rawExchange(quint16 port, const QList<QByteArray>& chunks, int pauseMs = 150, int timeoutMs = 5000,
                       bool* closedByServer = nullptr);

} // namespace bridgetest
