#pragma once
// A hosting workstation and remote viewers on one loopback relay, for the host-side tests.

#include "remote/RemoteAccessServer.h"
#include "remote/RemoteTunnelSocket.h"
#include "support/TestRelay.h"

#include "db/Database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace remotetest {

inline const QString kToken = QStringLiteral("host-rig-token");

// The viewer's end: one request at a time, replies collected as they come.
struct Viewer {
    RemoteTunnelSocket tunnel;
    QList<QByteArray> frames;
    Viewer() { QObject::connect(&tunnel, &RemoteTunnelSocket::frameReceived, [this](const QByteArray& f) { frames << f; }); }
    bool connect(const testsupport::TestRelay& relay, const QString& id = QStringLiteral("primary"))
    {
        tunnel.open(QStringLiteral("127.0.0.1"), relay.port(), id, kToken, relay.fingerprint());
        return QTest::qWaitFor([this] { return tunnel.isPeerReady(); }, 10000);
    }
    void send(const QByteArray& request) { tunnel.sendFrame(request); }
    void send(const QJsonObject& request) { send(QJsonDocument(request).toJson(QJsonDocument::Compact)); }
    // Waits for n frames in total and returns the control message at position i.
    bool waitFrames(int n, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return frames.size() >= n; }, ms);
    }
    QJsonObject json(int i) const { return QJsonDocument::fromJson(frames.value(i)).object(); }
};

} // namespace remotetest
