#include "dicom/DateTimeText.h"

#include <QRegularExpression>

namespace dicom {

QDate parseDate(const QString& value)
{
    const QString v = value.trimmed();
    if (v.size() == 8)
        return QDate::fromString(v, QStringLiteral("yyyyMMdd"));
    if (v.size() == 10)
        return QDate::fromString(v, QStringLiteral("yyyy.MM.dd"));
    return QDate();
}

QTime parseTime(const QString& value)
{
    static const QRegularExpression dicomForm(QStringLiteral("^(\\d{2})(\\d{2})?(\\d{2})?(\\.\\d{1,6})?$"));
    static const QRegularExpression colonForm(QStringLiteral("^(\\d{2}):(\\d{2})(?::(\\d{2})(\\.\\d{1,6})?)?$"));
    const QString v = value.trimmed();
    QRegularExpressionMatch m = dicomForm.match(v);
    if (!m.hasMatch())
        m = colonForm.match(v);
    if (!m.hasMatch())
        return QTime();
    const int ms = m.captured(4).isEmpty() ? 0 : int(m.captured(4).mid(1).leftJustified(3, QLatin1Char('0')).left(3).toInt());
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), ms);
}

QString dateText(const QString& value, const QString& format)
{
    const QDate date = parseDate(value);
    return date.isValid() ? date.toString(format) : value.trimmed();
}

QString timeText(const QString& value, const QString& format)
{
    const QTime time = parseTime(value);
    return time.isValid() ? time.toString(format) : value.trimmed();
}

} // namespace dicom
