#pragma once
// The mini PACS run by a test: its service on a thread of its own with a loopback port, archive
// and receive root of its own, and the DCMTK tools that talk to it.

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"

#include "db/Database.h"
#include "pacs/MiniPacs.h"
#include "pacs/pacs.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace minipacstest {

using testsupport::runDcmtkTool;


inline const QString kAe = QStringLiteral("MINIPACS");

// Cyrillic in ISO 8859-5 (ISO_IR 144): А..я sit at 0xB0..0xEF; other characters pass as Latin-1.
inline QByteArray toIso8859_5(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        out.append(u >= 0x0410 && u <= 0x044F ? char(u - 0x0410 + 0xB0) : char(u));
    }
    return out;
}

// The service on a thread of its own, on a loopback port picked here, with its own archive file
// and receive root; every log line and stored path is collected.
class Server {
public:
    explicit Server(const QString& dir, const QString& ae = kAe, const pacs::TlsService& tls = {})
        : archivePath(dir + QStringLiteral("/index.sqlite3"))
        , root(dir + QStringLiteral("/minipacs_received"))
        , port(testsupport::freeLoopbackPort())
    {
        QDir().mkpath(dir);
        pacs::MiniPacsOptions options{ae, port, archivePath, root, tls};
        m_thread = std::thread([this, options] {
            pacs::runMiniPacs(
                options,
                [this](const QString& line) {
                    QMutexLocker lock(&m_mutex);
                    m_log << line;
                },
                [this](const QString& path) {
                    QMutexLocker lock(&m_mutex);
                    m_stored << path;
                },
                m_stop);
        });
    }
    ~Server() { stop(); }

    void stop()
    {
        if (m_thread.joinable()) {
            m_stop->store(true);
            m_thread.join();
        }
    }
    QStringList log()
    {
        QMutexLocker lock(&m_mutex);
        return m_log;
    }
    QStringList stored()
    {
        QMutexLocker lock(&m_mutex);
        return m_stored;
    }
    bool waitForLog(const QString& fragment, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (!log().filter(fragment).isEmpty())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Files are reported once the service has tried to import them, a little after the peer has
    // its answer: waits (bounded) until count have been.
    bool waitForStored(int count)
    {
        QDeadlineTimer deadline(20000);
        while (stored().size() < count && !deadline.hasExpired())
            QThread::msleep(10);
        return stored().size() == count;
    }
    int instancesInArchive()
    {
        db::Database archive;
        if (!archive.open(archivePath))
            return -1;
        int instances = 0;
        for (const db::StudyRow& study : archive.allStudies())
            instances += study.instanceCount;
        return instances;
    }
    QStringList peerArgs(const QString& calling = QStringLiteral("VIEWER"), const QString& called = kAe) const
    {
        return {QStringLiteral("-aet"), calling, QStringLiteral("-aec"), called, QStringLiteral("127.0.0.1"),
                QString::number(port)};
    }

    QString archivePath;
    QString root;
    quint16 port;

private:
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    std::thread m_thread;
    QMutex m_mutex;
    QStringList m_log;
    QStringList m_stored;
};

inline bool echo(const Server& server, const QString& called = kAe)
{
    return runDcmtkTool(QStringLiteral("echoscu"), server.peerArgs(QStringLiteral("VIEWER"), called), nullptr, 30000);
}

// Echo until the port answers (bounded).
inline bool waitUntilServing(Server& server)
{
    if (!server.waitForLog(QStringLiteral("Мини-PACS запущен")))
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (echo(server))
            return true;
        QThread::msleep(100);
    }
    return false;
}

inline QStringList filesUnder(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next()).absoluteFilePath();
    files.sort();
    return files;
}

inline bool storeFolder(const Server& server, const QString& folder, QString* output = nullptr)
{
    QStringList args = server.peerArgs();
    args << QStringLiteral("+sd") << QStringLiteral("+r") << folder;
    return runDcmtkTool(QStringLiteral("storescu"), args, output, 60000);
}

// findscu with the keys given; the response identifiers, in arrival order.
inline QList<std::shared_ptr<DcmFileFormat>> find(const Server& server, const QStringList& keys, const QString& workDir,
                                           QString* output = nullptr, const QString& queryFile = QString(),
                                           const QString& calling = QStringLiteral("VIEWER"))
{
    static int run = 0;
    const QString out = workDir + QStringLiteral("/find%1").arg(++run);
    QDir().mkpath(out);
    QStringList args = server.peerArgs(calling);
    // Patient level exists in the Patient Root model only.
    const bool patientLevel = keys.contains(QStringLiteral("QueryRetrieveLevel=PATIENT"));
    args << QStringLiteral("-v") << (patientLevel ? QStringLiteral("-P") : QStringLiteral("-S")) << QStringLiteral("-X")
         << QStringLiteral("-od") << out;
    for (const QString& key : keys)
        args << QStringLiteral("-k") << key;
    if (!queryFile.isEmpty())
        args << queryFile;
    runDcmtkTool(QStringLiteral("findscu"), args, output, 30000);
    QList<std::shared_ptr<DcmFileFormat>> responses;
    QStringList names = QDir(out).entryList({QStringLiteral("rsp*.dcm")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        auto file = std::make_shared<DcmFileFormat>();
        if (file->loadFile(QDir(out).filePath(name).toUtf8().constData()).good())
            responses << file;
    }
    return responses;
}

inline QString value(const std::shared_ptr<DcmFileFormat>& file, const DcmTagKey& tag)
{
    OFString v;
    file->getDataset()->findAndGetOFStringArray(tag, v);
    return QString::fromUtf8(v.c_str());
}

inline QStringList values(const QList<std::shared_ptr<DcmFileFormat>>& files, const DcmTagKey& tag)
{
    QStringList out;
    for (const auto& f : files) {
        QStringList parts = value(f, tag).split(QLatin1Char('\\')); // multi-valued: order-free
        parts.sort();
        out << parts.join(QLatin1Char('\\'));
    }
    out.sort();
    return out;
}

inline void configureNodes(const QList<pacs::ServerEntry>& servers)
{
    pacs::Config config = pacs::loadConfig();
    config.servers = servers;
    QString error;
    QVERIFY2(pacs::saveConfig(config, &error), qPrintable(error));
}

inline pacs::ServerEntry node(const QString& ae, int port, const QString& host = QStringLiteral("127.0.0.1"))
{
    pacs::ServerEntry entry;
    entry.host = host;
    entry.port = port;
    entry.aeTitle = ae;
    return entry;
}

// Last value of a field in movescu's debug dump of its responses (the final response's).
inline int lastField(const QString& output, const QString& label)
{
    const QRegularExpression re(QStringLiteral("%1\\s*:\\s*(0x[0-9a-fA-F]+|\\d+)").arg(label));
    int last = -1;
    auto it = re.globalMatch(output);
    while (it.hasNext())
        last = it.next().captured(1).toInt(nullptr, 0);
    return last;
}

} // namespace minipacstest
