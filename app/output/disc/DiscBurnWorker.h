#pragma once
// Burns a staged folder onto the blank medium of one recorder in a single closed session with
// ISO 9660, Joliet and Rock Ridge, by running xorriso with time limits. One object per burn, run
// on a thread of its own; it talks only through its two signals.

#include <QObject>
#include <QString>

namespace disc {

class DiscBurnWorker : public QObject {
    Q_OBJECT
public:
    DiscBurnWorker(QString recorderUniqueId, QString stagingDir, QString volumeLabel, bool eject,
                   QObject* parent = nullptr);

public slots:
    // The whole burn; emits progressChanged zero or more times and finished exactly once.
    void run();

signals:
    void progressChanged(const QString& text);
    void finished(bool success, const QString& message);

private:
    QString recorderUniqueId;
    QString stagingDir;
    QString volumeLabel;
    bool eject = false;
};

} // namespace disc
