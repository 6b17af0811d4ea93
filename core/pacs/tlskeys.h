#pragma once
// Private keys for DICOM over TLS. A key file is used only while it is readable by the user
// alone; its password, when it has one, is asked for by the program's windows and kept here, in
// memory, for the session only: it never reaches the settings or any file.

#include <QByteArray>
#include <QString>

namespace pacs::tlskeys {

// Empty when path is a key file the program may use: it exists, is readable and grants nothing
// to group or others. Otherwise the reason, for the user.
QString checkKeyFile(const QString& path);

// True when the PEM key in path is encrypted (its password is needed to load it).
bool isEncrypted(const QString& path);

// The session's passwords, keyed by the key file's absolute path. Callable from any thread.
void rememberPassword(const QString& keyPath, const QByteArray& password);
bool hasPassword(const QString& keyPath);
QByteArray password(const QString& keyPath);
void forgetPasswords();

// Empty when the key at path can be loaded now (plain, or encrypted with a password known for
// the session); otherwise the text to show, naming the key.
QString readiness(const QString& path);

} // namespace pacs::tlskeys
