#pragma once
// The key a second instance shows the running one. Requests from web pages carry an Origin the
// bridge checks; a request from another process carries none, and only a process of the same user
// can read this key: it lives in the user's private runtime folder, readable by the user alone.

#include <QByteArray>
#include <QString>

namespace handoffsecret {

// Header the second instance sends the key in.
inline constexpr const char* kHeaderName = "X-Kavrilon-Handoff";

// Path of the key file of the bridge on that port, in the user's runtime folder.
QString filePath(quint16 port);

// Makes a fresh random key and stores it with mode 0600 (replacing an older file); empty with
// *error on failure.
QByteArray publish(quint16 port, QString* error = nullptr);
// The stored key; empty when there is none, it cannot be read, or the file is not the user's
// own private file.
QByteArray read(quint16 port, QString* error = nullptr);
// Removes the file if it still holds this key (a newer instance may have replaced it).
void withdraw(quint16 port, const QByteArray& key);

// Comparison whose time does not depend on where the texts differ.
bool sameKey(const QByteArray& a, const QByteArray& b);

} // namespace handoffsecret
