#include "shell/HandoffSecret.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace handoffsecret {

namespace {

constexpr int kKeyBytes = 32;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString filePath(quint16 port)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("kavrilon-bridge-%1.key").arg(port));
}

QByteArray publish(quint16 port, QString* error)
{
    QByteArray raw(kKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    const QByteArray key = raw.toHex();

    const QString path = filePath(port);
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp" + QByteArray::number(qint64(::getpid()));
    ::unlink(temp.constData());
    // Created private from the first byte: never readable by others, not even for a moment.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText()));
        return QByteArray();
    }
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == ssize_t(key.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.constData(), target.constData()) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText()));
        ::unlink(temp.constData());
        return QByteArray();
    }
    return key;
}

QByteArray read(quint16 port, QString* error)
{
    const QString path = filePath(port);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText()));
        return QByteArray();
    }
    struct stat st {};
    QByteArray key;
    // Only a private regular file of our own user counts: anything else may have been planted.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
        char buffer[kKeyBytes * 2 + 1];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == kKeyBytes * 2)
            key = QByteArray(buffer, int(n));
        else
            setError(error, QStringLiteral("%1: неверная длина ключа").arg(path));
    } else {
        setError(error, QStringLiteral("%1: файл не принадлежит пользователю или доступен другим").arg(path));
    }
    ::close(fd);
    return key;
}

void withdraw(quint16 port, const QByteArray& key)
{
    if (key.isEmpty())
        return;
    if (sameKey(read(port), key))
        QFile::remove(filePath(port));
}

bool sameKey(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace handoffsecret
