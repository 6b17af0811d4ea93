#include "pacs/tlskeys.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

namespace pacs::tlskeys {

namespace {

QMutex& passwordsMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QByteArray>& passwords()
{
    static QHash<QString, QByteArray> map;
    return map;
}

QString keyOf(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

QString checkKeyFile(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("Не указан файл закрытого ключа");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("Файл закрытого ключа не найден: %1").arg(path);
    // Refused rather than copied: a key others could read may already be in other hands, and a
    // private copy would hide that from the user.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("Файл закрытого ключа %1 доступен другим пользователям (права %2). "
                              "Оставьте доступ только владельцу (chmod 600) и выберите файл снова.")
            .arg(path)
            .arg(QString::number(st.st_mode & 0777, 8));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Файл закрытого ключа не читается: %1").arg(path);
    return QString();
}

bool isEncrypted(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(64 * 1024);
    return head.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || head.contains("Proc-Type: 4,ENCRYPTED");
}

void rememberPassword(const QString& keyPath, const QByteArray& password)
{
    QMutexLocker lock(&passwordsMutex());
    passwords().insert(keyOf(keyPath), password);
}

bool hasPassword(const QString& keyPath)
{
    QMutexLocker lock(&passwordsMutex());
    return passwords().contains(keyOf(keyPath));
}

QByteArray password(const QString& keyPath)
{
    QMutexLocker lock(&passwordsMutex());
    return passwords().value(keyOf(keyPath));
}

void forgetPasswords()
{
    QMutexLocker lock(&passwordsMutex());
    for (QByteArray& p : passwords())
        p.fill('\0');
    passwords().clear();
}

QString readiness(const QString& path)
{
    const QString problem = checkKeyFile(path);
    if (!problem.isEmpty())
        return problem;
    if (isEncrypted(path) && !hasPassword(path))
        return QStringLiteral("Закрытый ключ %1 защищён паролем: введите пароль").arg(path);
    return QString();
}

} // namespace pacs::tlskeys
