/*
 * Carries out a save as a chain of open, repeated write and commit; the first step that fails ends
 * it and passes its text to the optional reason pointer.
 */
#include "output/safewrite.h"

#include <QSaveFile>

namespace safewrite {

namespace {

void setReason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

} // namespace

bool open(QSaveFile& file, QString* reason)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return true;
    setReason(reason, file.errorString());
    return false;
}

bool writeAll(QSaveFile& file, const QByteArray& bytes, QString* reason)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // One call may take fewer bytes than offered: if 4 of 10 go through, the next call offers
        // the remaining 6.
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // The write after a short one fails with the system's reason (no space, too large).
            setReason(reason, file.error() != QFileDevice::NoError ? file.errorString()
                                                                   : QStringLiteral("запись прервана"));
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    return true;
}

bool writeFile(const QString& target, const QByteArray& bytes, QString* reason)
{
    QSaveFile file(target);
    if (!open(file, reason) || !writeAll(file, bytes, reason))
        return false;
    // QSaveFile replaces the target only here, so the early return above leaves an existing file
    // as it was.
    if (!file.commit()) {
        setReason(reason, file.errorString());
        return false;
    }
    return true;
}

} // namespace safewrite
