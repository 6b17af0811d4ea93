#include "dicom/PatientName.h"

#include <QStringList>

namespace dicom {

namespace {

QString formatGroup(const QString& group)
{
    QStringList parts;
    for (const QString& component : group.split(QLatin1Char('^'))) {
        const QString part = component.trimmed();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

QString formatValue(const QString& value)
{
    for (const QString& group : value.split(QLatin1Char('='))) {
        const QString shown = formatGroup(group);
        if (!shown.isEmpty())
            return shown;
    }
    return QString();
}

} // namespace

QString formatPatientName(const QString& stored, const QString& whenEmpty)
{
    QStringList values;
    for (const QString& value : stored.split(QLatin1Char('\\'))) {
        const QString shown = formatValue(value);
        if (!shown.isEmpty())
            values << shown;
    }
    return values.isEmpty() ? whenEmpty : values.join(QStringLiteral(", "));
}

} // namespace dicom
