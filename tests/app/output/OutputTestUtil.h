#pragma once
// Shared pieces of the output tests: a file-size limit that turns writes past it into short
// writes (as on a full disk), and listing what a folder holds.

#include <QDir>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit {
public:
    FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &saved); }
    ~FileSizeLimit()
    {
        release();
        if (imposed)
            std::signal(SIGXFSZ, oldHandler);
    }
    void impose(rlim_t bytes)
    {
        if (!imposed)
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        imposed = true;
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    void release() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
    bool imposed = false;
    void (*oldHandler)(int) = SIG_DFL;
};

// Every entry under folder (hidden ones too), relative, sorted.
inline QStringList folderEntries(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    const auto infos = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.isDir()) {
            for (const QString& inner : folderEntries(info.absoluteFilePath()))
                out << info.fileName() + QLatin1Char('/') + inner;
            out << info.fileName() + QLatin1Char('/');
        } else {
            out << info.fileName();
        }
    }
    out.sort();
    return out;
}
