#include "StudyTable.h"
#include "dicom/DateTimeText.h"

#include "dicom/PatientName.h"

#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>

namespace studytable {

QString dateTimeText(const QString& studyDate, const QString& studyTime)
{
    QString text = dicom::dateText(studyDate, QStringLiteral("yyyy-MM-dd"));
    if (studyTime.trimmed().size() > 5)
        text += QLatin1Char(' ') + dicom::timeText(studyTime, QStringLiteral("HH:mm:ss"));
    return text;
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

namespace {

// The date of a list cell. "YYYY-MM-DD" as the list writes it is read digit by digit: the format
// parser took most of a date filter's time over 50,000 rows. Anything else goes to the parser.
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

} // namespace

bool rowPasses(const QString& nameText, const QString& idText, const QString& modalities, const QString& dateText,
               const Filter& filter)
{
    if (!filter.text.isEmpty() && !nameText.contains(filter.text, Qt::CaseInsensitive)
        && !idText.contains(filter.text, Qt::CaseInsensitive))
        return false;
    if (!filter.modalities.isEmpty()) {
        bool any = false;
        for (const QString& m : filter.modalities)
            any = any || modalities.contains(m, Qt::CaseInsensitive);
        if (!any)
            return false;
    }
    if (filter.first.isValid() && filter.last.isValid()) {
        const QDate d = cellDate(dateText);
        if (!d.isValid() || d < filter.first || d > filter.last)
            return false;
    }
    return true;
}

namespace {

// The date column compares its text held as a member: the generic comparison converts both
// cells' data on every step of a sort, which took most of a 50,000-row refill.
class DateTimeItem : public QTableWidgetItem {
public:
    explicit DateTimeItem(const QString& text)
        : QTableWidgetItem(text, QTableWidgetItem::UserType)
        , key(text)
    {
    }
    QTableWidgetItem* clone() const override { return new DateTimeItem(*this); }
    bool operator<(const QTableWidgetItem& other) const override
    {
        if (other.type() == type())
            return key < static_cast<const DateTimeItem&>(other).key;
        return QTableWidgetItem::operator<(other);
    }

private:
    QString key;
};

} // namespace

void fillStudyTable(QTableWidget* table, const QList<db::StudyRow>& studies)
{
    table->setSortingEnabled(false);
    table->setRowCount(int(studies.size()));
    {
        // One change for the whole list rather than one per cell: the sort below tells the view
        // that everything changed.
        const QSignalBlocker quiet(table->model());
        int placeholder = 0;
        for (int i = 0; i < studies.size(); ++i) {
            const db::StudyRow& s = studies[i];
            QString name = dicom::formatPatientName(s.patientName, QStringLiteral("No Name"));
            if (s.isProtected)
                name = QStringLiteral("\U0001F512 ") + name;
            const QString id = s.patientId.isEmpty()
                ? QStringLiteral("%1").arg(++placeholder, 4, 10, QLatin1Char('0'))
                : s.patientId;
            auto* first = new QTableWidgetItem(name);
            first->setData(kUidRole, s.studyInstanceUid);
            first->setData(kProtectedRole, s.isProtected);
            first->setData(kModalitiesRole, s.modalities);
            table->setItem(i, 0, first);
            table->setItem(i, 1, new QTableWidgetItem(id));
            table->setItem(i, 2, new DateTimeItem(dateTimeText(s.studyDate, s.studyTime)));
            table->setItem(i, 3, new QTableWidgetItem(s.studyDescription));
            table->setItem(i, 4, new QTableWidgetItem(s.modalities));
            table->setItem(i, 5, new QTableWidgetItem(QStringLiteral("%1 / %2").arg(s.seriesCount).arg(s.instanceCount)));
        }
    }
    // Sorted by date ascending whatever the user sorted by before: the indicator is set first so
    // that enabling sorting sorts once.
    table->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    table->viewport()->update();
}

void removeStudies(QTableWidget* table, const QStringList& studyUids)
{
    const QSet<QString> gone(studyUids.cbegin(), studyUids.cend());
    for (int r = table->rowCount() - 1; r >= 0; --r) {
        const QTableWidgetItem* item = table->item(r, 0);
        if (item && gone.contains(item->data(kUidRole).toString()))
            table->removeRow(r);
    }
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
        table->setItem(i, 1, new QTableWidgetItem(s.modality));
        table->setItem(i, 2, new QTableWidgetItem(s.seriesDescription));
        table->setItem(i, 3, new QTableWidgetItem(QString::number(s.instanceCount)));
    }
    table->setSortingEnabled(true);
}

void applyFilter(QTableWidget* table, const Filter& filter)
{
    // Rows are only shown or hidden: refilling 10,000 rows per keystroke would stall typing.
    // The row header repaints around each row it hides or shows, and finding where that row is
    // walks every row before it: with its updates off a filter of 50,000 rows takes milliseconds
    // instead of seconds. The view lays the rows out once afterwards.
    QHeaderView* header = table->verticalHeader();
    const bool headerUpdates = header->updatesEnabled();
    header->setUpdatesEnabled(false);
    // Last row first: the header finds the end of a long run of hidden rows far more cheaply from
    // above it than from below (measured 6 against 41 ms for 50,000 rows hidden in one run).
    for (int r = table->rowCount() - 1; r >= 0; --r) {
        const QTableWidgetItem* name = table->item(r, 0);
        const QTableWidgetItem* id = table->item(r, 1);
        const QTableWidgetItem* date = table->item(r, 2);
        const bool passes = name && rowPasses(name->text(), id ? id->text() : QString(),
                                              name->data(kModalitiesRole).toString(),
                                              date ? date->text() : QString(), filter);
        if (table->isRowHidden(r) == passes)
            table->setRowHidden(r, !passes);
    }
    header->setUpdatesEnabled(headerUpdates);
    table->viewport()->update();
}

QStringList selectedStudyUids(QTableWidget* table, bool* anyProtected)
{
    QStringList uids;
    bool prot = false;
    const QList<QTableWidgetItem*> items = table->selectedItems();
    for (const QTableWidgetItem* item : items) {
        if (item->column() != 0)
            continue;
        uids << item->data(kUidRole).toString();
        prot = prot || item->data(kProtectedRole).toBool();
    }
    if (anyProtected)
        *anyProtected = prot;
    return uids;
}

} // namespace studytable
