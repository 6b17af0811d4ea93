#pragma once
// The viewer's end of remote access: one sealed tunnel through the relay to a hosting
// workstation, and the request/reply exchanges of the remote protocol as sequential calls.
// Each call waits in a local event loop of the owning thread, so it belongs on a worker thread;
// one call at a time per client.

#include "db/freespace.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class RemoteTunnelSocket;

class RemoteAccessClient : public QObject {
    Q_OBJECT
public:
    struct StudyInfo {
        QString uid;
        QString patientName;
        QString patientId;
        QString studyDate;
        QString studyDescription;
        QString modalities;
        int seriesCount = 0;
        int instanceCount = 0;
    };
    struct PacsServerInfo {
        int index = -1;
        QString name;
    };
    struct PacsStudyInfo {
        QString uid;
        QString patientName;
        QString patientId;
        QString studyDate;
        QString studyDescription;
        QString modalities;
        QString numberOfSeries;
        QString numberOfInstances;
    };

    explicit RemoteAccessClient(QObject* parent = nullptr);
    ~RemoteAccessClient() override;

    // token admits the tunnel to the relay; accessKey, from the same connection code, seals it.
    bool connectToHost(const QString& host, int port, const QString& token, const QString& accessKey,
                       const QString& certFingerprint, QString* error, int timeoutMs, const QString& connectionId);
    bool isConnected() const;
    // The whole list is kept until it is shown: it is refused past kMaxListedStudies studies or
    // kMaxStudyListBytes of answers, so that a host cannot fill this computer's memory with it.
    bool listStudies(QList<StudyInfo>* studies, QString* error, int timeoutMs);
    static constexpr int kMaxListedStudies = 200000;
    static constexpr qint64 kMaxStudyListBytes = qint64(32) << 20;
    bool getFileList(const QString& studyUid, int* count, QString* error, int timeoutMs);
    bool downloadFile(const QString& studyUid, int index, const QString& localPath,
                      const std::function<void(qint64, qint64)>& progress, QString* error, int timeoutMs);
    bool listPacsServers(QList<PacsServerInfo>* servers, QString* error, int timeoutMs);
    bool pacsFind(int serverIndex, const QString& patientName, const QString& patientId, const QString& modality,
                  const QString& dateFrom, const QString& dateTo, QList<PacsStudyInfo>* results, QString* error,
                  int timeoutMs);
    bool pacsRetrieve(int serverIndex, const QString& studyUid, const std::function<void(int)>& progress,
                      QString* error, int watchdogTimeoutMs, const std::function<void(int)>& queued);

    // True after a transfer broke off with the host possibly still streaming: the next call opens
    // the tunnel anew first, so that late chunks are never read as its answer.
    bool tunnelNeedsReopen() const { return needsReopen; }

    // Pages of the study list the viewer asks for at most: two million studies at full pages, so
    // that a host that always promises more cannot keep the viewer asking for ever.
    static constexpr int kMaxStudyPages = 1000;
    // Files of one study at most: a 4D cardiac CT reaches about 20,000; each file becomes one on
    // this disk, so a host's count past this is refused.
    static constexpr int kMaxStudyFiles = 50000;
    // Free space a download leaves on the disk: the archive and the system need room too.
    static constexpr qint64 kFreeSpaceReserve = db::freespace::kDownloadFloor;
    // Bytes written between two looks at the free space while a file streams.
    static constexpr qint64 kFreeSpaceRecheckBytes = qint64(64) << 20;

    // True when needed bytes fit into available ones and reserve bytes stay free.
    static bool enoughFreeSpace(qint64 available, qint64 needed, qint64 reserve = kFreeSpaceReserve);
    // The same for the disk of path; false with a text for the user when the file does not fit.
    static bool checkFreeSpace(const QString& path, qint64 needed, QString* error);

signals:
    void disconnectedUnexpectedly(const QString& reason);

private:
    QByteArray sendRequest(const QByteArray& request, QString* error, int timeoutMs);
    bool ensureCleanTunnel(QString* error, int timeoutMs);
    void dropTunnel();

    RemoteTunnelSocket* tunnel = nullptr;
    // What the current tunnel was opened with, for a reopen after a broken transfer.
    QString host;
    int port = 0;
    QString token;
    QString accessKey;
    QString fingerprint;
    QString connectionId;
    bool needsReopen = false;
};
