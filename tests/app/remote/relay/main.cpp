// The test relay as a program of its own, for the installer that tests upload over SSH: it
// listens on 127.0.0.1 with the given certificate until it is ended, each connection on a thread
// of its own.
// Usage: qw_test_relay <port> <certificate.pem> <key.pem> <token file>
#include "remote/RemoteTunnelSocket.h"
#include "support/TestRelayThreaded.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: qw_test_relay <port> <certificate.pem> <key.pem> <token file>\n");
        return 2;
    }
    QFile tokenFile(args.at(4));
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no token file\n");
        return 2;
    }
    // Only the derived value is compared, as the installed relay keeps it.
    testsupport::ThreadedRelay relay(RemoteTunnelSocket::relayAuth(QString::fromUtf8(tokenFile.readAll().trimmed())));
    if (!relay.start(args.at(2), args.at(3), quint16(args.at(1).toUInt()))) {
        std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(args.at(1)));
        return 1;
    }
    std::printf("listening on %u\n", unsigned(relay.port()));
    std::fflush(stdout);
    return app.exec();
}
