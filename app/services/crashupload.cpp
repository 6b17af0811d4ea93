// Pending crash reports on disk and their upload to the vendor's report endpoint.

#include "crashreport.h"
#include "vendorsite.h"

#include "render/OwnerStack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

#include <atomic>
#include <memory>

namespace crashreport {

// Shared by pointer between the UploadLimits object and the owner stack. The timeout is atomic, so
// it can be set and read from different threads; it starts at 20000 ms, that is 20 seconds.
struct UploadLimits::Data {
    std::atomic<int> timeoutMs{20000};
};

UploadLimits::UploadLimits() : m_data(std::make_shared<Data>())
{
    // The free functions setUploadTimeoutMs and uploadTimeoutMs take no UploadLimits object; they
    // reach the data through this stack.
    render::OwnerStack<Data>::push(m_data);
}

UploadLimits::~UploadLimits()
{
    // Names its own entry instead of popping whichever is on top.
    render::OwnerStack<Data>::remove(m_data);
}

namespace {
// The endpoint answers with a short JSON object; anything far larger is no answer of it.
constexpr qint64 kMaxAnswerBytes = 1 << 20;

// Gives bare file names in ascending name order, and the callers add the folder again. The order
// matters: keepNewest deletes from the front, and collectPendingText reads its list from the back.
QStringList namesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// Age is judged by the file name alone, so the part matched by the wildcard has to sort by time.
// With 7 names and keep = 5, indexes 0 and 1 are removed; with 5 names or fewer the loop does not
// run.
void keepNewest(const QString& folder, const QString& pattern, int keep)
{
    const QStringList names = namesIn(folder, pattern);
    for (int i = 0; i + keep < names.size(); ++i)
        QFile::remove(folder + QLatin1Char('/') + names.at(i)); // failures leave an extra file only
}
} // namespace

void setUploadTimeoutMs(int ms) { render::OwnerStack<UploadLimits::Data>::current()->timeoutMs.store(ms); }
int uploadTimeoutMs() { return render::OwnerStack<UploadLimits::Data>::current()->timeoutMs.load(); }

// The search does not go into subfolders, so reports that markReportsHandled has moved to
// "handled" are not found again.
QStringList pendingReports()
{
    const QString folder = crashFolderPath();
    QStringList paths;
    for (const QString& name : namesIn(folder, QStringLiteral("crash_*.txt")))
        paths << QDir(folder).filePath(name);
    return paths;
}

void markReportsHandled(const QStringList& pending)
{
    const QString folder = crashFolderPath();
    const QString handled = folder + QStringLiteral("/handled");
    QDir().mkpath(handled);
    for (const QString& path : pending) {
        const QString target = handled + QLatin1Char('/') + QFileInfo(path).fileName();
        // QFile::rename does not overwrite, so a file of the same name left in "handled" has to go
        // first.
        QFile::remove(target);
        if (!QFile::rename(path, target))
            QFile::remove(path); // never offer the same report twice
    }
    // Dumps stay in the crash folder itself and are thinned there; the texts are thinned in
    // "handled".
    keepNewest(folder, QStringLiteral("crash_*.dmp"), 5);
    keepNewest(handled, QStringLiteral("crash_*.txt"), 30);
}

// Joins the reports from the last name to the first, so that when the limit is reached it is the
// oldest ones that are left out. A file that can't be opened is skipped.
QString collectPendingText(const QStringList& pending)
{
    QString text;
    qsizetype bytes = 0;
    for (int i = pending.size() - 1; i >= 0; --i) {
        QFile file(pending.at(i));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A report is a few kilobytes; a huge file is read only as far as the limit needs.
        const QString report = QString::fromUtf8(file.read(kMaxUploadBytes + 1));
        if (!text.isEmpty())
            text += QStringLiteral("\n==========\n\n");
        text += report;
        // The limit is in bytes, and a Cyrillic letter takes two in UTF-8. The check follows the
        // append, so the text may end above the limit; cutReport does the exact cut.
        bytes = text.toUtf8().size();
        if (bytes > kMaxUploadBytes)
            break;
    }
    return scrubPersonalData(text);
}

QString composeReportText(QPlainTextEdit* reportEdit, QPlainTextEdit* commentEdit)
{
    const QString report = reportEdit ? reportEdit->toPlainText() : QString();
    const QString comment = commentEdit ? commentEdit->toPlainText().trimmed() : QString();
    if (comment.isEmpty())
        return report;
    // Both values go into one arg() call: with chained calls a "%2" typed in the comment would be
    // replaced by the report.
    return QStringLiteral("Комментарий: %1\n\n%2").arg(comment, report);
}

QByteArray cutReport(const QString& report)
{
    QByteArray bytes = report.toUtf8();
    if (bytes.size() <= kMaxUploadBytes)
        return bytes;
    bytes.truncate(kMaxUploadBytes);
    // The cut may fall inside a character. If "…" (E2 80 A6) loses its last byte, this loop drops
    // the continuation byte 80 and the next step drops the lead byte E2. A whole multi-byte
    // character at the end goes the same way, which costs one character at most.
    while (!bytes.isEmpty() && (uchar(bytes.back()) & 0xC0) == 0x80)
        bytes.chop(1);
    if (!bytes.isEmpty() && (uchar(bytes.back()) & 0x80))
        bytes.chop(1);
    bytes += QStringLiteral("\n…(отчёт сокращён)").toUtf8();
    return bytes;
}

// Every value is percent-encoded, so an "&" or "=" in a report can't start a new field. The report
// is cut before encoding: the limit counts plain UTF-8 bytes, and the body sent can be several
// times longer.
QByteArray buildUploadForm(const QString& kind, const QString& report, const QString& comment,
                           const QString& email)
{
    // Only A-Z, a-z, digits and "-._~" stay as they are; a space becomes %20.
    auto enc = [](const QByteArray& utf8) { return utf8.toPercentEncoding(); };
    QByteArray body;
    body += "kind=" + enc(kind.toUtf8());
    body += "&report=" + enc(cutReport(report));
    body += "&comment=" + enc(comment.toUtf8());
    body += "&email=" + enc(email.toUtf8());
    body += "&version=" + enc(QByteArray(kAppVersion));
    return body;
}

// The result comes through done from the event loop, on the early exit too. If the context is
// destroyed first, the pending call goes with it and done is not run. A null context is replaced
// by the application object.
void uploadReport(const QString& kind, const QString& report, const QString& comment, const QString& email,
                  QObject* context, std::function<void(bool sent, const QString& error)> done)
{
    if (!context)
        context = QCoreApplication::instance();
    // Read once, so that the timer and the timeout message use the same value even if the setting
    // changes meanwhile.
    const int limitMs = uploadTimeoutMs();
    QString why;
    const QUrl url = vendorsite::fileUrl(QStringLiteral("crash-report.php"), &why);
    if (url.isEmpty()) {
        // Still "returns at once": the answer comes on the next turn, like any other.
        QTimer::singleShot(0, context, [done, why] { done(false, why); });
        return;
    }
    // One manager for this upload only; it goes with the context, and so does the request.
    auto* manager = new QNetworkAccessManager(context);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Kavrilon-dcm/%1 (%2)")
                          .arg(QLatin1String(kAppVersion), QSysInfo::productType()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager->post(request, buildUploadForm(kind, report, comment, email));

    // An aborted reply reports only that it was cancelled; these flags keep the reason for the
    // finished handler.
    struct Outcome {
        bool timedOut = false;
        bool tooLarge = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, outcome] {
        // Set before abort(), because abort() emits finished at once and the handler reads the
        // flag.
        outcome->timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, outcome](qint64 received, qint64) {
        if (received > kMaxAnswerBytes && !outcome->tooLarge) {
            outcome->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, manager, timer, outcome, done, limitMs] {
        timer->stop();
        // abort() closes the reply, hence the isOpen() test before reading.
        const QByteArray answer =
            (outcome->tooLarge || !reply->isOpen()) ? QByteArray() : reply->read(kMaxAnswerBytes);
        const QJsonObject object = QJsonDocument::fromJson(answer).object();
        // Success needs a JSON answer with "ok": true as well as an error-free transfer; a web
        // page returned with status 200 counts as a failure.
        const bool ok = reply->error() == QNetworkReply::NoError && !outcome->timedOut && !outcome->tooLarge
                        && object.value(QLatin1String("ok")).toBool(false);
        QString message;
        if (!ok) {
            message = object.value(QLatin1String("message")).toString();
            // The program's own limits come first, then the server's message, then the network
            // error text.
            if (outcome->timedOut)
                message = QStringLiteral("сервер не ответил за %1 с.").arg(limitMs / 1000.0);
            else if (outcome->tooLarge)
                message = QStringLiteral("ответ сервера слишком велик.");
            else if (message.isEmpty())
                message = reply->error() != QNetworkReply::NoError
                              ? reply->errorString()
                              : QStringLiteral("сервер ответил не в ожидаемом формате.");
        }
        // Deferred, since this code runs inside a signal of the reply, which the manager owns.
        manager->deleteLater(); // and the reply with it
        done(ok, message);
    });
    // Limits the whole exchange, sending included, not just the silence between packets.
    timer->start(limitMs);
}

bool saveTextFile(const QString& path, const QString& text, QString* error)
{
    QFile file(path);
    // Unbuffered, so that a write error shows up in write() below and not in close(), which
    // returns nothing. Truncating empties an existing file before the new text is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A full disk shows up as a short write; the user must learn that the copy is incomplete.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.close();
    return true;
}

} // namespace crashreport
