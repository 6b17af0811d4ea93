#pragma once
// Passwords and tokens of DICOMweb nodes, in one file of the configuration folder that only the
// user can read ("pacs-secrets.json"); the settings hold only the key each node's secret is under.

#include <QString>

namespace pacs::websecrets {

// Empty when there is none or the file cannot be read.
QString read(const QString& secretId);
// An empty value removes the secret. False with *error set when it could not be stored privately.
bool write(const QString& secretId, const QString& value, QString* error = nullptr);
void remove(const QString& secretId);
QString filePath();
// A new key for a node that has none yet.
QString newSecretId();

} // namespace pacs::websecrets
