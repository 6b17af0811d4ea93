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

#include <memory>

namespace {

constexpr int kHandoffBudgetMs = 3000;
constexpr int kRetryPauseMs = 100;

// One hand-off in flight: tries until the bridge took the request or the budget is spent, then
// reports once and deletes itself.
class BridgePost : public QObject {
public:
    BridgePost(quint16 port, const QString& path, const QJsonObject& body, std::function<void()> done)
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
            const bool refused = reply->error() == QNetworkReply::ConnectionRefusedError;
            reply->deleteLater();
            // The answer is not examined otherwise: the second instance ends the same way
            // whatever the running one made of the request.
            if (refused)
                retryLater(); // a key left behind by an instance that is gone, or one still starting
            else
                finish();
        });
    }

private:
    void retryLater()
    {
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
        if (done_)
            done_();
        deleteLater();
    }

    QNetworkAccessManager manager_;
    const QUrl url_;
    const quint16 port_;
    const QByteArray payload_;
    std::function<void()> done_;
    QElapsedTimer clock_;
    QPointer<QNetworkReply> reply_;
    bool finished_ = false;
};

} // namespace

void forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending)
{
    const quint16 port = runmodes::bridgePort();
    // No event loop runs yet in this instance: the hand-off runs in the program's own loop, which
    // ends with it. The budget bounds it.
    // Queued: an end that comes before the loop has started still ends it.
    const auto done = [] { QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); }); };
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
}

void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body, std::function<void()> done)
{
    auto* post = new BridgePost(port, path, body, std::move(done));
    post->attempt();
}
