#pragma once
// A TCP relay on loopback between a PACS and our storage listener that stops a C-MOVE after its
// first instance: it passes everything until the listener has answered one C-STORE, then holds
// what the PACS sends next until released. A transfer is then surely under way when the test
// acts, without any timing. Runs on the thread of its creator, driven by its event loop.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <memory>

namespace pacsui {

class HoldingRelay : public QObject {
public:
    // Listens on a free loopback port and relays every connection to targetPort.
    bool listen(quint16 targetPort)
    {
        m_targetPort = targetPort;
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = m_server.nextPendingConnection())
                relay(peer);
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    bool holding() const { return m_holding; }
    // Lets everything held and everything later through; it holds nothing again.
    void release()
    {
        m_holding = false;
        m_released = true;
        for (const Pair& p : std::as_const(m_pairs)) {
            forward(p.peer, p.target);
            if (p.peer && p.target && p.peer->state() == QAbstractSocket::UnconnectedState)
                p.target->disconnectFromHost();
        }
    }

private:
    struct Pair {
        QPointer<QTcpSocket> peer;
        QPointer<QTcpSocket> target;
    };

    void forward(QTcpSocket* peer, QTcpSocket* target)
    {
        if (!m_holding && peer && target && peer->bytesAvailable() > 0)
            target->write(peer->readAll());
    }

    void relay(QTcpSocket* peer)
    {
        peer->setParent(this);
        auto* target = new QTcpSocket(this);
        m_pairs.append(Pair{peer, target});
        auto answers = std::make_shared<QByteArray>(); // the listener's PDUs, cut at their borders
        QObject::connect(peer, &QTcpSocket::readyRead, this, [this, peer, target] { forward(peer, target); });
        QObject::connect(target, &QTcpSocket::readyRead, this, [this, peer, target, answers] {
            const QByteArray data = target->readAll();
            answers->append(data);
            while (answers->size() >= 6) {
                const quint32 length = qFromBigEndian<quint32>(answers->constData() + 2);
                if (quint32(answers->size()) < 6 + length)
                    break;
                // A P-DATA PDU after the association is set up: the answer to the first C-STORE.
                if (answers->at(0) == 0x04 && !m_released)
                    m_holding = true;
                answers->remove(0, int(6 + length));
            }
            peer->write(data);
        });
        QObject::connect(target, &QTcpSocket::connected, this, [this, peer, target] { forward(peer, target); });
        QObject::connect(peer, &QTcpSocket::disconnected, this, [this, peer, target] {
            forward(peer, target);
            if (!m_holding)
                target->disconnectFromHost();
        });
        QObject::connect(target, &QTcpSocket::disconnected, peer, [peer] { peer->disconnectFromHost(); });
        QObject::connect(target, &QTcpSocket::errorOccurred, peer, [peer, target] {
            if (target->state() != QAbstractSocket::ConnectedState)
                peer->abort(); // the listener is gone: so is the connection
        });
        target->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }

    QTcpServer m_server;
    quint16 m_targetPort = 0;
    QList<Pair> m_pairs;
    std::atomic_bool m_holding{false}; // read by tests that run the relay on a thread of its own
    bool m_released = false;
};

} // namespace pacsui
