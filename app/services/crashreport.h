#pragma once
// Log ring, crash capture and the review and upload of crash reports.
//
// Start-up calls install() once, after the application object has its names; a fatal signal,
// std::terminate or a fatal Qt message then leaves one plain-text report in crashFolderPath().
// The next start offers pending reports with showPendingReportsDialog().

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

class QPlainTextEdit;
class QWidget;
class QMessageLogContext;

namespace crashreport {

inline constexpr const char* kAppVersion = "0.6.4";
inline constexpr int kRingSlots = 200;
inline constexpr qsizetype kMaxUploadBytes = 45056;

// ---- log ring and capture --------------------------------------------------------------------

void install();
// From now on every new thread gets an alternate signal stack (install() calls it).
void armThreadSignalStacks();
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// The newest lines, oldest first, each ending in "\n". With tryLock the ring is only tried.
QByteArray logTail(bool tryLock, int maxLines);
QString logTailText(int maxLines);
QString systemInfoText();
// The single funnel of all hooks; returns once the report is written, or at once when a crash
// of this process was already taken.
void captureCrash(const char* reason);
[[noreturn]] void exitAfterCrash();
// Crashes the process the way kind names: "abort", "qfatal", "terminate"; anything else writes
// to address 0.
void runCrashTest(const QString& kind);
// The kind of each "--crash-test" / "--crash-test=<kind>" argument; *found tells whether any
// was given (the bare switch gives an empty kind).
QString crashTestKind(const QStringList& arguments, bool* found);

// The folder of reports (application data + "/crashes"), native separators.
QString crashFolderPath();

// ---- review and upload -----------------------------------------------------------------------

QStringList pendingReports();
void showPendingReportsDialog(QWidget* parent);
void markReportsHandled(const QStringList& pending);
// The text shown for review: newest report first, scrubbed, stopping once past the upload limit.
QString collectPendingText(const QStringList& pending);
QString composeReportText(QPlainTextEdit* reportEdit, QPlainTextEdit* commentEdit);
QString scrubPersonalData(const QString& text);
// The report cut to kMaxUploadBytes of UTF-8 at a character boundary, marked when cut.
QByteArray cutReport(const QString& report);
QByteArray buildUploadForm(const QString& kind, const QString& report, const QString& comment,
                           const QString& email);
// The one form upload of a report. Returns at once: `done` runs on this thread, while `context`
// exists, with true when the server accepted the report, else false and the reason. The upload
// goes with the context; the time-out bounds it.
void uploadReport(const QString& kind, const QString& report, const QString& comment, const QString& email,
                  QObject* context, std::function<void(bool sent, const QString& error)> done);
// The upload's transfer limit, 20000 ms unless changed (tests shorten it), belongs to an owner
// (the application's context, a test's); the newest owner alive is the one the calls below use,
// else the process's own.
class UploadLimits {
public:
    UploadLimits();
    ~UploadLimits();
    UploadLimits(const UploadLimits&) = delete;
    UploadLimits& operator=(const UploadLimits&) = delete;

    struct Data; // defined with the upload

private:
    std::shared_ptr<Data> m_data;
};
void setUploadTimeoutMs(int ms);
int uploadTimeoutMs();

// Saves text as UTF-8 without a byte-order mark; false with *error when the file cannot be
// written completely.
bool saveTextFile(const QString& path, const QString& text, QString* error);

} // namespace crashreport
