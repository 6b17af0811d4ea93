#include "shell/Handoff.h"

#include "dicom/dicom.h"
#include "shell/HandoffSecret.h"
#include "shell/RunModes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

constexpr int kHandoffBudgetMs = 3000;
constexpr int kRetryPauseMs = 100;

// One hand-off in flight: tries until the bridge took the request or the budget is spent, then
// reports once and deletes itself.
class BridgePost : public QObject {
public:
    BridgePost(quint16 port, const QString& path, const QJsonObject& body, HandoffDone done)
        : m_url(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))
        , m_port(port)
        , m_payload(QJsonDocument(body).toJson(QJsonDocument::Compact))
        , m_done(std::move(done))
    {
        // The bridge is on this machine; a proxy from the environment must not see the key.
        m_manager.setProxy(QNetworkProxy::NoProxy);
        m_clock.start();
        QTimer::singleShot(kHandoffBudgetMs, this, [this] { finish(); });
    }

    void attempt()
    {
        if (m_finished)
            return;
        // The running instance writes its key once its bridge listens; until then there is
        // nobody to talk to yet.
        const QByteArray key = handoffsecret::read(m_port);
        if (key.isEmpty()) {
            retryLater();
            return;
        }
        QNetworkRequest request(m_url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader(handoffsecret::kHeaderName, key);
        request.setTransferTimeout(int(qMax<qint64>(1, kHandoffBudgetMs - m_clock.elapsed())));
        m_reply = m_manager.post(request, m_payload);
        connect(m_reply, &QNetworkReply::finished, this, [this, reply = m_reply.data()] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError error = reply->error();
            const QByteArray body = reply->readAll().left(200);
            reply->deleteLater();
            if (status >= 200 && status < 300) {
                m_delivered = true;
                finish();
                return;
            }
            m_problem = status > 0 ? QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(body).simplified())
                                  : reply->errorString();
            // Refused: a key left behind by an instance that is gone, or one still starting.
            // Closed, 409 or 429: a running instance that is busy now may take it a moment later.
            const bool worthAnotherTry = error == QNetworkReply::ConnectionRefusedError
                                         || error == QNetworkReply::RemoteHostClosedError || status == 409
                                         || status == 429 || status == 503;
            if (worthAnotherTry)
                retryLater();
            else
                finish();
        });
    }

private:
    void retryLater()
    {
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("запущенная копия программы не ответила");
        if (m_clock.elapsed() + kRetryPauseMs >= kHandoffBudgetMs) {
            finish();
            return;
        }
        QTimer::singleShot(kRetryPauseMs, this, [this] { attempt(); });
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_reply && !m_reply->isFinished()) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
        if (!m_delivered && m_problem.isEmpty())
            m_problem = QStringLiteral("нет ответа за %1 мс").arg(kHandoffBudgetMs);
        if (m_done)
            m_done(m_delivered, m_problem);
        deleteLater();
    }

    QNetworkAccessManager m_manager;
    const QUrl m_url;
    const quint16 m_port;
    const QByteArray m_payload;
    HandoffDone m_done;
    QElapsedTimer m_clock;
    QPointer<QNetworkReply> m_reply;
    bool m_finished = false;
    bool m_delivered = false;
    QString m_problem;
};

} // namespace

bool forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending)
{
    const quint16 port = runmodes::bridgePort();
    // No event loop runs yet in this instance: the hand-off runs in the program's own loop, which
    // ends with it. The budget bounds it.
    // Queued: an end that comes before the loop has started still ends it.
    bool delivered = false;
    QString problem;
    const auto done = [&delivered, &problem](bool ok, const QString& why) {
        delivered = ok;
        problem = why;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    };
    if (pending) {
        QJsonObject body;
        body.insert(QStringLiteral("studyInstanceUID"), pending->studyInstanceUid);
        // A node named by its name goes alone: the bridge refuses a name beside an address.
        if (!pending->nodeName.isEmpty()) {
            body.insert(QStringLiteral("serverName"), pending->nodeName);
        } else {
            body.insert(QStringLiteral("serverHost"), pending->host);
            body.insert(QStringLiteral("serverPort"), pending->port);
            body.insert(QStringLiteral("serverAeTitle"), pending->aeTitle);
        }
        postJsonToLocalBridge(port, QStringLiteral("/pacs/open"), body, done);
    } else {
        postJsonToLocalBridge(port, QStringLiteral("/focus"), QJsonObject(), done);
    }
    QCoreApplication::exec();
    // Deletions the hand-off left queued as its loop ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dicom::unregisterCodecs();
    // A request that went nowhere is not a success: whoever started this copy learns of it.
    if (!delivered)
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("Запрос не передан уже запущенной копии программы (порт %1): %2")
                         .arg(port)
                         .arg(problem)
                         .toLocal8Bit()
                         .constData());
    return delivered;
}

void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body, HandoffDone done)
{
    auto* post = new BridgePost(port, path, body, std::move(done));
    post->attempt();
}
