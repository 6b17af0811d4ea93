#include "db/FailureText.h"

#include <QSqlError>

#include <sqlite3.h>

namespace db {

QString failureText(int sqliteCode, const QString& detail)
{
    QString plain;
    switch (sqliteCode & 0xff) {
    case SQLITE_FULL:
        plain = QStringLiteral("Недостаточно места на диске: архив исследований не может сохранить новые данные. "
                               "Уже сохранённые исследования не затронуты; освободите место и повторите.");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        plain = QStringLiteral("Архив исследований занят другой программой (файл заблокирован). "
                               "Закройте её и повторите; сохранённые данные не затронуты.");
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        plain = QStringLiteral("Файл архива исследований повреждён или не является архивом. Прочитано то, что "
                               "удалось прочитать; сохраните копию файла, прежде чем восстанавливать его.");
        break;
    case SQLITE_IOERR:
        plain = QStringLiteral("Ошибка чтения или записи файла архива исследований: диск недоступен или неисправен.");
        break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        plain = QStringLiteral("Нет доступа к файлу архива исследований: он только для чтения или недоступен.");
        break;
    default:
        return detail;
    }
    return detail.isEmpty() ? plain : plain + QStringLiteral("\n(") + detail + QLatin1Char(')');
}

QString failureText(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return failureText(ok ? code : 0, error.text());
}

} // namespace db
