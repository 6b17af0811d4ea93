#pragma once
// Small helpers shared by the network tests of this folder.

#include "support/DicomFixtures.h"
#include "pacs/StorageListener.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>

#include <functional>
#include <memory>

namespace pacstest {

// A storage listener on a thread of its own, as the retrieve coordinator runs it. Signals are
// collected directly on the listener's thread.
class ListenerRun {
public:
    // sender: (host, AE title) of the node being retrieved, when the listener should check it.
    ListenerRun(int port, const QString& aeTitle, const QString& folder, const QString& studyUid = QString(),
                const QPair<QString, QString>& sender = {}, const pacs::TlsService& tls = {})
        : listener(new pacs::StorageListener(port, aeTitle, folder, studyUid))
    {
        if (tls.enabled())
            listener->setTls(tls);
        if (!sender.first.isEmpty() || !sender.second.isEmpty())
            listener->setExpectedSender(sender.first, sender.second);
        listener->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, listener, &pacs::StorageListener::run);
        QObject::connect(listener, &pacs::StorageListener::fileReceived, listener,
                         [this](const QString& path) {
                             QMutexLocker lock(&mutex);
                             files << path;
                             if (onFile)
                                 onFile(path);
                         },
                         Qt::DirectConnection);
        QObject::connect(listener, &pacs::StorageListener::errorOccurred, listener,
                         [this](const QString& message) {
                             QMutexLocker lock(&mutex);
                             errors << message;
                         },
                         Qt::DirectConnection);
        thread.start();
    }

    ~ListenerRun() { finish(); }

    // stop, then wait (bounded) for run() to return.
    bool finish(bool abort = false)
    {
        if (!listener)
            return true;
        if (abort)
            listener->abort();
        else
            listener->stop();
        thread.quit();
        const bool ended = thread.wait(15000);
        if (ended) {
            delete listener;
            listener = nullptr;
        }
        return ended;
    }

    QStringList receivedFiles()
    {
        QMutexLocker lock(&mutex);
        return files;
    }
    QStringList errorMessages()
    {
        QMutexLocker lock(&mutex);
        return errors;
    }

    pacs::StorageListener* listener;
    QThread thread;
    QMutex mutex;
    QStringList files;
    QStringList errors;
    std::function<void(const QString&)> onFile; // set before any file can arrive
};

inline QString sopInstanceUidOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QString();
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

inline QStringList sopInstanceUidsOf(const QStringList& paths)
{
    QStringList uids;
    for (const QString& p : paths)
        uids << sopInstanceUidOf(p);
    uids.sort();
    return uids;
}

// Every name in a folder (hidden ones too), to catch leftovers of failed writes.
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Containers of undefined length nested fifty thousand deep (explicit VR little endian): a parser
// that recurses per level runs off the stack. vr "SQ" nests sequences; "UN" a UN element of
// undefined length, which the toolkit reads as a sequence too.
QByteArray deeplyNestedDataset(const char* vr = "SQ");

// Writes a command set and raw dataset bytes as P-DATA fragments on presentation context pcid,
// bypassing every check of the toolkit's message layer.
OFCondition writeRawMessage(T_ASC_Association* assoc, T_ASC_PresentationContextID pcid, DcmDataset& command,
                            const QByteArray& dataset);

// A C-STORE client (CT Image Storage, explicit VR little endian, as "RAWSCU") built from the
// toolkit's lower layers, to send what a well-behaved peer never would: dataset bytes that are
// no dataset, or a transfer dropped halfway. The association is aborted when the object goes,
// unless it was released.
class RawStoreClient {
public:
    RawStoreClient() = default;
    RawStoreClient(const RawStoreClient&) = delete;
    RawStoreClient& operator=(const RawStoreClient&) = delete;
    ~RawStoreClient();

    // Connects to 127.0.0.1:port; true once the association and its one context are accepted.
    bool open(quint16 port, const char* calledAe);
    // The same with a context of the class and transfer syntax given (any UIDs, known to the
    // toolkit or not).
    bool open(quint16 port, const char* calledAe, const char* sopClass, const char* transferSyntax);
    // A well-formed C-STORE command followed by dataset bytes sent as they are.
    OFCondition sendRawDataset(const QByteArray& dataset);
    // Starts sending a dataset and drops the connection after its first fragment.
    OFCondition sendAndDropHalfway(DcmDataset* dataset);
    // The status of the C-STORE response that follows (waiting at most 30 s), or -1.
    int storeResponseStatus();
    void release();

private:
    static void dropConnection(void* self, unsigned long bytes);

    T_ASC_Network* m_net = nullptr;
    T_ASC_Association* m_assoc = nullptr;
    bool m_dropped = false;
};

} // namespace pacstest
