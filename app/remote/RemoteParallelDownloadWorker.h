#pragma once
// One contiguous run of a remote study's file indexes, fetched into a local folder on a thread
// and a tunnel of its own. A finished file gets an empty "<index>.dcm.done" marker beside it; a
// data file without one is a partial download that the next run continues.

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class RemoteParallelDownloadWorker : public QObject {
    Q_OBJECT
public:
    RemoteParallelDownloadWorker(const QString& host, int port, const QString& token, const QString& accessKey,
                                 const QString& certFingerprint, const QString& studyUid, const QString& destDir,
                                 int firstIndex, int endIndex,
                                 const QString& connectionId, QObject* parent = nullptr);

    // One worker's share of a study of n files: at most four, the first n % count one file longer.
    struct Range {
        int first = 0;
        int end = 0; // exclusive
        QString connectionId;
    };
    static QList<Range> plan(int fileCount, const QString& nodeId);

    static constexpr int kWorkers = 4;
    static constexpr int kTries = 5;
    static constexpr int kPauseMs = 2000;

public slots:
    void run();
    void requestStop();

signals:
    void fileDownloaded(int index, const QString& destPath);
    void fileFailed(const QString& error);
    void finished();

private:
    QString host;
    int port;
    QString token;
    QString accessKey;
    QString certFingerprint;
    QString studyUid;
    QString destDir;
    int firstIndex;
    int endIndex;
    QString connectionId;
    std::atomic<bool> stopRequested{false};
};
