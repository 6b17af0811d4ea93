#pragma once
// HTTP exchanges of the DICOMweb client with one node: its credentials, its certificate pin and
// its time limits, on the calling thread's own event loop (the thread must not be the GUI's).
// Internal to core/pacs.

#include "pacs/ServerEntry.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

namespace pacs::internal {

// One request and what came of it.
struct WebExchange {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers; // Authorization is added by the transport
    QIODevice* body = nullptr;                     // sent as the request body; its size must be known

    // With a 2xx status, once the answer's headers are in: false ends the exchange (why set).
    std::function<bool(int status, const QByteArray& contentType, QString* why)> onStart;
    // Each chunk of a 2xx answer's body, as it arrives: false ends the exchange. Without it the
    // body is collected into `collected`, up to maxCollectedBytes.
    std::function<bool(const char* data, qint64 size, QString* why)> onData;
    // The 2xx answer has ended without a transport error: false makes it a failure.
    std::function<bool(QString* why)> onFinish;
    // For a body that shows its own end (a multipart answer's close delimiter, a JSON text's last
    // bracket): told of each chunk of a 2xx body after it was taken, true once the body is whole.
    // An answer without Content-Length or chunking then ends there: TLS terminators end such an
    // answer with a close_notify alone, and Qt waits for the connection to close before it calls
    // the body complete. A body cut before its own end stays an error.
    std::function<bool(const char* data, qint64 size)> bodyComplete;
    qint64 maxCollectedBytes = qint64(16) << 20;

    // Outcome.
    int status = 0; // 0: no HTTP answer
    QByteArray reason;
    QByteArray contentType;
    QByteArray warning;   // the Warning header, if any
    QByteArray collected; // the body (a non-2xx answer's too, cut short at 1 MiB)
    QString error;        // empty: success
    bool started = false;
    bool overLimit = false; // the body went past maxCollectedBytes
};

class WebTransport {
public:
    // cancelFlag may be null. A set flag ends every exchange within about 100 ms.
    WebTransport(const ServerEntry& server, std::atomic_bool* cancelFlag = nullptr);
    ~WebTransport();
    WebTransport(const WebTransport&) = delete;
    WebTransport& operator=(const WebTransport&) = delete;

    // False with *error when the node's base address is not an http(s) URL.
    bool checkBaseUrl(QString* error) const;
    // baseUrl + servicePath + relative (which starts with "/"), with an already encoded query.
    QUrl url(const QString& servicePath, const QString& relative, const QByteArray& encodedQuery = QByteArray()) const;

    // Runs every exchange, at most maxParallel at a time, and returns when all have ended. After the
    // first failure the others are abandoned (their error is left empty when they never started).
    // True when every exchange succeeded; *failed then is -1, else the index of the first failure.
    bool run(const QList<WebExchange*>& exchanges, int maxParallel = 1, int* failed = nullptr);
    bool run(WebExchange& exchange) { return run(QList<WebExchange*>{&exchange}); }

    bool cancelled() const;

    // A time limit for every exchange run from now on: once msecs have passed, the exchanges
    // still running end with why as their error.
    void setDeadline(qint64 msecs, const QString& why);
    void clearDeadline()
    {
        m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        m_deadlineHit = false;
    }
    bool deadlinePassed() const;

    // The text of an authentication failure, for callers that judge statuses themselves.
    static QString authenticationError(int status);

private:
    struct Call;
    void startCall(Call& call);

    ServerEntry m_server;
    std::atomic_bool* m_cancelFlag = nullptr;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    QString m_deadlineText;
    bool m_deadlineHit = false; // the timer ended an exchange: passed, whatever the clock says to the ms
    QByteArray m_authorization;
    QByteArray m_pin; // lower-case hex, no separators
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace pacs::internal
