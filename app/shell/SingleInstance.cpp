#include "shell/SingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("%1.lock").arg(QLatin1String(kLockName)));
}

bool SingleInstance::tryAcquire()
{
    lock = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: the first instance may run for weeks. A lock whose process is gone is
    // removed by QLockFile itself.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    return lock->error() != QLockFile::LockFailedError;
}
