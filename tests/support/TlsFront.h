#pragma once
// A TLS front door on a loopback port that passes every connection's bytes, unchanged, to a plain
// TCP port behind it and back. It lets a test put a peer that speaks only plain HTTP behind HTTPS
// with a certificate of the test's own. Runs on a thread of its own.

#include <QString>
#include <QThread>

class QObject;

namespace testsupport {

class TlsFront {
public:
    TlsFront();
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // certificatePem and keyPem are PEM files; backendPort is on 127.0.0.1.
    bool start(const QString& certificatePem, const QString& keyPem, quint16 backendPort, QString* error);
    quint16 port() const { return m_port; }

private:
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread; parent of the server and the sockets
    quint16 m_port = 0;
};

} // namespace testsupport
