#include "viewer/SeriesListTexts.h"

#include "dicom/PatientName.h"

#include <QDate>

#include <algorithm>

namespace serieslist {

QString groupHeaderText(const QString& studyDate, const QString& patientName, const QString& studyDescription)
{
    const QDate date = QDate::fromString(studyDate, QStringLiteral("yyyyMMdd"));
    const QString shownDate = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : studyDate;
    return QStringLiteral("── %1 · %2 ──\n%3")
        .arg(shownDate,
             dicom::formatPatientName(patientName, QStringLiteral("(без имени)")),
             studyDescription.isEmpty() ? QStringLiteral("(без описания)") : studyDescription);
}

QString seriesText(const QString& seriesDescription, const QString& modality, int instanceCount)
{
    return QStringLiteral("%1\n%2\n%3 срез.")
        .arg(seriesDescription.isEmpty() ? QStringLiteral("(без описания)") : seriesDescription,
             modality.isEmpty() ? QStringLiteral("?") : modality, QString::number(instanceCount));
}

QString objectSeriesText(const QString& seriesDescription, const QString& kind, int objectCount)
{
    return QStringLiteral("%1\n%2\nобъектов: %3")
        .arg(seriesDescription.isEmpty() ? QStringLiteral("(без описания)") : seriesDescription, kind,
             QString::number(objectCount));
}

QString noImagesText(const QString& seriesDescription, const QString& kind)
{
    return seriesDescription.isEmpty() ? QStringLiteral("Серия %1 не содержит изображений.").arg(kind)
                                       : QStringLiteral("Серия «%1» (%2) не содержит изображений.").arg(seriesDescription, kind);
}

QString fittedDescription(const QString& seriesDescription, const QFontMetrics& metrics, int width)
{
    // Room for the check mark the first line may carry.
    const int room = std::max(1, width - metrics.horizontalAdvance(checkMark()));
    QStringList words = seriesDescription.split(QLatin1Char(' '));
    for (QString& word : words)
        if (metrics.horizontalAdvance(word) > room)
            word = metrics.elidedText(word, Qt::ElideMiddle, room);
    return words.join(QLatin1Char(' '));
}

QStringList studiesNewestFirst(const QMap<QString, db::SeriesOverlayInfo>& headers)
{
    QStringList uids = headers.keys();
    std::stable_sort(uids.begin(), uids.end(), [&headers](const QString& a, const QString& b) {
        const db::SeriesOverlayInfo& ha = headers[a];
        const db::SeriesOverlayInfo& hb = headers[b];
        return QString::compare(ha.studyDate + ha.studyTime, hb.studyDate + hb.studyTime, Qt::CaseSensitive) > 0;
    });
    return uids;
}

int stepTarget(const QStringList& rows, const QString& current, int direction)
{
    const int count = int(rows.size());
    if (count == 0)
        return -1;
    // An empty panel has no place in the list (its empty UID would match a header row).
    const int n = current.isEmpty() ? -1 : int(rows.indexOf(current));
    int target = n >= 0 ? n + direction : (direction <= 0 ? count - 1 : 0);
    const auto isHeader = [&rows](int row) { return rows[row].isEmpty(); };
    while (target >= 0 && target < count && isHeader(target))
        target += direction == 0 ? 1 : direction;
    target = std::clamp(target, 0, count - 1);
    return target == n || isHeader(target) ? -1 : target;
}

QString checkMark()
{
    return QStringLiteral("✓ ");
}

QString withCheckMark(const QString& text, bool on)
{
    const bool has = text.startsWith(checkMark());
    if (on && !has)
        return checkMark() + text;
    if (!on && has)
        return text.mid(checkMark().size());
    return text;
}

} // namespace serieslist
