/*
 * Creates and deletes a system account by running the platform's own tools, and pairs it with a
 * sudoers file named after the login. Adding goes through account, password and sudoers file in
 * that order, and stops at the first step that fails without undoing the earlier ones. Removing
 * takes the file first, then the account.
 */
#include "ThrowawayLogin.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>

namespace testsupport {

namespace {
QString sudoersFile(const QString& name)
{
    return QStringLiteral("/etc/sudoers.d/") + name;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

bool addThrowawayLogin(const QString& name, const QString& password, const QString& sudoersExtra, QString* error)
{
    bool ok = false;
    // A login that id already finds is kept and useradd is skipped; otherwise ok is reused for the
    // outcome of useradd.
    runTool(QStringLiteral("id"), {name}, &ok);
    if (!ok)
        runTool(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), name},
                &ok);
    if (!ok)
        return fail(error, QStringLiteral("useradd %1 failed").arg(name));
    QProcess chpasswd;
    chpasswd.start(QStringLiteral("chpasswd"));
    chpasswd.write((name + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    // chpasswd reads name:password lines until its input ends, so it would not finish while this
    // channel stayed open.
    chpasswd.closeWriteChannel();
    if (!chpasswd.waitForFinished(10000) || chpasswd.exitCode() != 0)
        return fail(error, QStringLiteral("chpasswd for %1 failed").arg(name));
    QFile sudoers(sudoersFile(name));
    if (!sudoers.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("cannot write %1").arg(sudoers.fileName()));
    sudoers.write((name + QStringLiteral(" ALL=(ALL) ALL\n") + sudoersExtra).toUtf8());
    sudoers.close();
    // sudo ignores a sudoers file that others may write.
    QFile::setPermissions(sudoers.fileName(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    return true;
}

void removeThrowawayLogin(const QString& name)
{
    QFile::remove(sudoersFile(name));
    bool ok = false;
    runTool(QStringLiteral("userdel"), {name}, &ok);
}

} // namespace testsupport
