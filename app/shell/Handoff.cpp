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
        : url_(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))
        , port_(port)
        , payload_(QJsonDocument(body).toJson(QJsonDocument::Compact))
        , done_(std::move(done))
    {
        // The bridge is on this machine; a proxy from the environment must not see the key.
        manager_.setProxy(QNetworkProxy::NoProxy);
        clock_.start();
        QTimer::singleShot(kHandoffBudgetMs, this, [this] { finish(); });
    }

    void attempt()
    {
        if (finished_)
            return;
        // The running instance writes its key once its bridge listens; until then there is
        // nobody to talk to yet.
        const QByteArray key = handoffsecret::read(port_);
        if (key.isEmpty()) {
            retryLater();
            return;
        }
        QNetworkRequest request(url_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader(handoffsecret::kHeaderName, key);
        request.setTransferTimeout(int(qMax<qint64>(1, kHandoffBudgetMs - clock_.elapsed())));
        reply_ = manager_.post(request, payload_);
        connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_.data()] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError error = reply->error();
            const QByteArray body = reply->readAll().left(200);
            reply->deleteLater();
            if (status >= 200 && status < 300) {
                delivered_ = true;
                finish();
                return;
            }
            problem_ = status > 0 ? QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(body).simplified())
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
        if (problem_.isEmpty())
            problem_ = QStringLiteral("запущенная копия программы не ответила");
        if (clock_.elapsed() + kRetryPauseMs >= kHandoffBudgetMs) {
            finish();
            return;
        }
        QTimer::singleShot(kRetryPauseMs, this, [this] { attempt(); });
    }

    void finish()
    {
        if (finished_)
            return;
        finished_ = true;
        if (reply_ && !reply_->isFinished()) {
            reply_->disconnect(this);
            reply_->abort();
            reply_->deleteLater();
        }
        if (!delivered_ && problem_.isEmpty())
            problem_ = QStringLiteral("нет ответа за %1 мс").arg(kHandoffBudgetMs);
        if (done_)
            done_(delivered_, problem_);
        deleteLater();
    }

    QNetworkAccessManager manager_;
    const QUrl url_;
    const quint16 port_;
    const QByteArray payload_;
    HandoffDone done_;
    QElapsedTimer clock_;
    QPointer<QNetworkReply> reply_;
    bool finished_ = false;
    bool delivered_ = false;
    QString problem_;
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
        body.insert(QStringLiteral("serverHost"), pending->host);
        body.insert(QStringLiteral("serverPort"), pending->port);
        body.insert(QStringLiteral("serverAeTitle"), pending->aeTitle);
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
