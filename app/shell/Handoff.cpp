#include "shell/Handoff.h"

#include "dicom/dicom.h"
#include "shell/HandoffSecret.h"
#include "shell/RunModes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kHandoffBudgetMs = 3000;
constexpr int kRetryPauseMs = 100;

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void forwardToRunningInstance(const std::optional<pacs::OpenStudyRequest>& pending)
{
    const quint16 port = runmodes::bridgePort();
    if (pending) {
        QJsonObject body;
        body.insert(QStringLiteral("studyInstanceUID"), pending->studyInstanceUid);
        body.insert(QStringLiteral("serverHost"), pending->host);
        body.insert(QStringLiteral("serverPort"), pending->port);
        body.insert(QStringLiteral("serverAeTitle"), pending->aeTitle);
        postJsonToLocalBridge(port, QStringLiteral("/pacs/open"), body);
    } else {
        postJsonToLocalBridge(port, QStringLiteral("/focus"), QJsonObject());
    }
    dicom::unregisterCodecs();
}

void postJsonToLocalBridge(quint16 port, const QString& path, const QJsonObject& body)
{
    QNetworkAccessManager manager;
    // The bridge is on this machine; a proxy from the environment must not see the key.
    manager.setProxy(QNetworkProxy::NoProxy);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kHandoffBudgetMs) {
        // The running instance writes its key once its bridge listens; until then there is
        // nobody to talk to yet.
        const QByteArray key = handoffsecret::read(port);
        if (key.isEmpty()) {
            pause(kRetryPauseMs);
            continue;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader(handoffsecret::kHeaderName, key);
        request.setTransferTimeout(int(qMax<qint64>(1, kHandoffBudgetMs - clock.elapsed())));
        QNetworkReply* reply = manager.post(request, payload);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(qMax<qint64>(1, kHandoffBudgetMs - clock.elapsed())), &loop, &QEventLoop::quit);
        loop.exec();
        const bool refused = reply->isFinished() && reply->error() == QNetworkReply::ConnectionRefusedError;
        // The answer is not examined otherwise: the second instance ends the same way whatever
        // the running one made of the request.
        reply->abort();
        reply->deleteLater();
        if (!refused)
            return;
        pause(kRetryPauseMs); // a key left behind by an instance that is gone, or one still starting
    }
}
