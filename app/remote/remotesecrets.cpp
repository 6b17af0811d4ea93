#include "remote/remotesecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace remotesecrets {

QString path(const QString& name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(name);
}

QString read(const QString& name)
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(65536)).trimmed();
}

bool write(const QString& name, const QString& value)
{
    if (value.isEmpty()) {
        remove(name);
        return true;
    }
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QSaveFile f(p);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Private before a byte of the secret is written.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    f.write(value.toUtf8());
    return f.commit() && QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void remove(const QString& name)
{
    QFile::remove(path(name));
}

} // namespace remotesecrets
