#pragma once
// Secrets of remote access (connection tokens, the hosting token), never in the plain settings
// file: in the desktop keyring (Secret Service) when one runs on the session bus and its default
// collection is unlocked, otherwise in a file of the configuration folder that only the user can
// read. A file left from a time without a keyring moves into the keyring at the next read or
// write once one is usable.

#include <QString>

namespace remotesecrets {

QString read(const QString& name);
// An empty value removes the secret. False when it could not be stored privately.
bool write(const QString& name, const QString& value);
// From the keyring and the file alike.
void remove(const QString& name);
// The private file used without a keyring.
QString path(const QString& name);
// True when the keyring holds the secret now; false without a usable keyring.
bool inKeyring(const QString& name);

} // namespace remotesecrets
