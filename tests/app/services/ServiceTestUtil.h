#pragma once
// Helpers shared by the service tests: finding buttons, answering message boxes, and running the
// crash child.

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>

QPushButton* buttonNamed(QWidget* root, const QString& text);

// Runs `answer` on the first message box that becomes the active modal window within the time.
void whenMessageBox(std::function<void(QMessageBox*)> answer, int timeoutMs = 10000);

struct ChildRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray stderrText;
};
// Starts the crash child with the arguments and waits at most 30 s (then kills it).
ChildRun runCrashChild(const QStringList& arguments);

// Removes every report, handled report and dump.
void clearCrashFolder();
