#pragma once
// Secrets of the remote browser (connection tokens), each in a file of the configuration folder
// that only the user can read; never in the plain settings file.

#include <QString>

namespace remotesecrets {

QString read(const QString& name);
// An empty value removes the secret. False when it could not be stored privately.
bool write(const QString& name, const QString& value);
void remove(const QString& name);
QString path(const QString& name);

} // namespace remotesecrets
