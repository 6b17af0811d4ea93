#include "StudyTable.h"
#include "StudyListModel.h"
#include "dicom/DateTimeText.h"

#include <QItemSelectionModel>
#include <QSet>
#include <QTableView>
#include <QTableWidget>

namespace studytable {

namespace {

bool allDigits(QStringView v)
{
    for (const QChar c : v) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

int number(QStringView v)
{
    int n = 0;
    for (const QChar c : v)
        n = n * 10 + (c.unicode() - u'0');
    return n;
}

} // namespace

QString dateTimeText(const QString& studyDate, const QString& studyTime)
{
    // "YYYYMMDD" and "HHMMSS[.f]", as nearly every file stores them, are turned digit by digit:
    // the general parsers took most of the time of preparing a 50,000-study list. Other forms,
    // and values that are no date or time, go through them.
    QString text;
    const QStringView date = QStringView(studyDate).trimmed();
    if (date.size() == 8 && allDigits(date)) {
        if (QDate::isValid(number(date.left(4)), number(date.mid(4, 2)), number(date.mid(6, 2)))) {
            text.reserve(19);
            text.append(date.left(4)).append(QLatin1Char('-')).append(date.mid(4, 2)).append(QLatin1Char('-'));
            text.append(date.mid(6, 2));
        } else {
            text = date.toString();
        }
    } else {
        text = dicom::dateText(studyDate, QStringLiteral("yyyy-MM-dd"));
    }
    const QStringView time = QStringView(studyTime).trimmed();
    if (time.size() <= 5)
        return text;
    const bool plain = allDigits(time.left(6))
                       && (time.size() == 6
                           || (time[6] == QLatin1Char('.') && time.size() > 7 && time.size() <= 13
                               && allDigits(time.mid(7))));
    if (!plain)
        return text + QLatin1Char(' ') + dicom::timeText(studyTime, QStringLiteral("HH:mm:ss"));
    text.append(QLatin1Char(' '));
    if (!QTime::isValid(number(time.left(2)), number(time.mid(2, 2)), number(time.mid(4, 2))))
        return text.append(time);
    text.append(time.left(2)).append(QLatin1Char(':')).append(time.mid(2, 2)).append(QLatin1Char(':'));
    return text.append(time.mid(4, 2));
}

void periodBounds(int period, const QDate& today, const QDate& from, const QDate& to, QDate* first, QDate* last)
{
    *first = QDate();
    *last = QDate();
    switch (period) {
    case Today:
        *first = *last = today;
        break;
    case Yesterday:
        *first = *last = today.addDays(-1);
        break;
    case LastTenDays:
        *first = today.addDays(-10);
        *last = today;
        break;
    case LastMonth:
        *first = today.addMonths(-1); // clamps to the end of a shorter month
        *last = today;
        break;
    case ExactDate:
        *first = *last = from;
        break;
    case DateRange:
        *first = from;
        *last = to;
        break;
    default:
        break;
    }
}

// "YYYY-MM-DD" as the list writes it is read digit by digit: the format parser took most of a
// refill's key building over 50,000 rows. Anything else goes to the parser.
QDate cellDate(const QString& text)
{
    if (text.size() >= 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-')) {
        int fields[3] = {0, 0, 0};
        const int starts[3] = {0, 5, 8};
        const int lengths[3] = {4, 2, 2};
        bool digits = true;
        for (int f = 0; f < 3 && digits; ++f) {
            for (int k = 0; k < lengths[f]; ++k) {
                const char16_t c = text[starts[f] + k].unicode();
                if (c < u'0' || c > u'9') {
                    digits = false;
                    break;
                }
                fields[f] = fields[f] * 10 + (c - u'0');
            }
        }
        if (digits)
            return QDate(fields[0], fields[1], fields[2]); // invalid where the parser finds none
    }
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
}

bool rowPasses(const QString& nameText, const QString& idText, const QString& modalities, const QString& dateText,
               const Filter& filter)
{
    // The list's own test, on a record made as the list makes its records.
    StudyListEntry e;
    e.foldedName = nameText.toCaseFolded();
    e.foldedId = idText.toCaseFolded();
    e.foldedModalities = modalities.toCaseFolded();
    const QDate d = cellDate(dateText);
    e.day = d.isValid() ? d.toJulianDay() : 0;
    Filter f = filter;
    f.text = filter.text.toCaseFolded();
    for (QString& m : f.modalities)
        m = m.toCaseFolded();
    return StudyListModel::passes(e, f);
}

void fillSeriesTable(QTableWidget* table, const QList<db::SeriesRow>& series)
{
    table->setSortingEnabled(false);
    table->setRowCount(int(series.size()));
    for (int i = 0; i < series.size(); ++i) {
        const db::SeriesRow& s = series[i];
        auto* first = new QTableWidgetItem(s.seriesNumber);
        first->setData(kUidRole, s.seriesInstanceUid);
        table->setItem(i, 0, first);
        // A series without images names its kind beside the modality and counts no slices.
        const bool images = s.objectKind.isEmpty();
        table->setItem(i, 1, new QTableWidgetItem(images || s.objectKind == s.modality
                                                      ? s.modality
                                                      : QStringLiteral("%1 (%2)").arg(s.modality, s.objectKind)));
        table->setItem(i, 2, new QTableWidgetItem(s.seriesDescription));
        auto* count = new QTableWidgetItem(images ? QString::number(s.instanceCount) : QStringLiteral("—"));
        if (!images)
            count->setToolTip(QStringLiteral("объектов: %1").arg(s.instanceCount));
        table->setItem(i, 3, count);
    }
    table->setSortingEnabled(true);
}

QStringList selectedStudyUids(QTableView* table, bool* anyProtected)
{
    // Each selected row once, in the order the selection holds them, whichever of its columns are
    // shown: a hidden patient column must not empty the selection.
    QStringList uids;
    bool prot = false;
    QSet<int> seen;
    const QModelIndexList indexes = table->selectionModel() ? table->selectionModel()->selectedIndexes()
                                                            : QModelIndexList();
    for (const QModelIndex& index : indexes) {
        if (seen.contains(index.row()))
            continue;
        seen.insert(index.row());
        const QModelIndex first = index.siblingAtColumn(0);
        uids << first.data(kUidRole).toString();
        prot = prot || first.data(kProtectedRole).toBool();
    }
    if (anyProtected)
        *anyProtected = prot;
    return uids;
}

} // namespace studytable
