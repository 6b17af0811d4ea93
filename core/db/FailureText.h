#pragma once
// What an archive failure means to the user: the cases a user can act on (a full disk, a file
// held by another program, a damaged or unreadable file) in plain words, the driver's own text
// after them for the log and for support.

#include <QString>

class QSqlError;

namespace db {

QString failureText(const QSqlError& error);
// The same by SQLite result code (the primary code; extended codes are reduced to it).
QString failureText(int sqliteCode, const QString& detail);

} // namespace db
