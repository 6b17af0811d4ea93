#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for the vendor-site tests: answers every request with
// one canned response (or never, to test time-outs) and keeps the last request it read.

#include <QByteArray>
#include <QHash>
#include <QTcpServer>

class LoopbackHttp : public QObject {
    Q_OBJECT
public:
    LoopbackHttp();
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    void answer(const QByteArray& body, int status = 200, const QByteArray& type = "application/json");
    void stayQuiet() { m_quiet = true; }

    QByteArray lastPath;
    QByteArray lastBody;
    QHash<QByteArray, QByteArray> lastHeaders; // lower-case names
    int requests = 0;

private:
    void serve(QTcpSocket* socket);
    QTcpServer m_server;
    QByteArray m_response;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    bool m_quiet = false;
};

// Values of an application/x-www-form-urlencoded body, decoded, in order.
QList<QPair<QString, QString>> parseForm(const QByteArray& body);
