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

#include <functional>
#include <memory>

namespace pacstest {

// A storage listener on a thread of its own, as the retrieve coordinator runs it. Signals are
// collected directly on the listener's thread.
class ListenerRun {
public:
    ListenerRun(int port, const QString& aeTitle, const QString& folder, const QString& studyUid = QString())
        : listener(new pacs::StorageListener(port, aeTitle, folder, studyUid))
    {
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

} // namespace pacstest
