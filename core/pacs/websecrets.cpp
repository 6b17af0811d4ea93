#include "pacs/websecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace pacs::websecrets {

namespace {

// Writers on several threads (the settings dialog, a test) must not lose each other's entries.
QMutex& fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// The file is small; anything larger is not ours and is not read.
constexpr qint64 kMaxFileBytes = 1 << 20;

QJsonObject readAll()
{
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes)
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeAll(const QJsonObject& all, QString* error)
{
    const QString p = filePath();
    QDir().mkpath(QFileInfo(p).absolutePath());
    QSaveFile f(p);
    // Private before a byte of a secret is written.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить пароль в %1: %2").arg(p, f.errorString());
        return false;
    }
    f.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
    if (!f.commit() || !QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить пароль в %1: %2").arg(p, f.errorString());
        return false;
    }
    return true;
}

} // namespace

QString filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("pacs-secrets.json"));
}

QString read(const QString& secretId)
{
    if (secretId.isEmpty())
        return {};
    QMutexLocker lock(&fileMutex());
    return readAll().value(secretId).toString();
}

bool write(const QString& secretId, const QString& value, QString* error)
{
    if (secretId.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить пароль: у узла нет ключа");
        return false;
    }
    QMutexLocker lock(&fileMutex());
    QJsonObject all = readAll();
    if (value.isEmpty()) {
        if (!all.contains(secretId))
            return true;
        all.remove(secretId);
    } else {
        if (all.value(secretId).toString() == value)
            return true;
        all.insert(secretId, value);
    }
    return writeAll(all, error);
}

void remove(const QString& secretId)
{
    write(secretId, QString());
}

QString newSecretId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace pacs::websecrets
