#pragma once
// The study and series tables of the study browser: how rows are built from archive rows and
// which rows the filter row lets through. No archive access; the study list's rows live in
// StudyListModel.

#include "db/SeriesRow.h"
#include "db/StudyRow.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class QTableView;
class QTableWidget;

namespace studytable {

// Data roles on a study row's first cell.
constexpr int kUidRole = 0x0100;           // Qt::UserRole: study instance UID
constexpr int kProtectedRole = 0x0100 + 1; // protection flag
constexpr int kModalitiesRole = 0x0100 + 2;

// Date filter periods, by index of the period combo.
enum Period { AnyDate, Today, Yesterday, LastTenDays, LastMonth, ExactDate, DateRange };

struct Filter {
    QString text;           // trimmed; empty: any
    QStringList modalities; // empty: any
    QDate first;            // both valid: inclusive period
    QDate last;

    bool operator==(const Filter& o) const
    {
        return text == o.text && modalities == o.modalities && first == o.first && last == o.last;
    }
};

// "YYYY-MM-DD HH:MM:SS" from stored DICOM date and time; other forms stay as stored.
QString dateTimeText(const QString& studyDate, const QString& studyTime);

// First and last day of a period (both invalid for "any date").
void periodBounds(int period, const QDate& today, const QDate& from, const QDate& to, QDate* first, QDate* last);

// Whether one row with these cell texts passes the filter.
bool rowPasses(const QString& nameText, const QString& idText, const QString& modalities, const QString& dateText,
               const Filter& filter);

// The date of a date cell ("YYYY-MM-DD…"; invalid when it has none).
QDate cellDate(const QString& text);

void fillSeriesTable(QTableWidget* table, const QList<db::SeriesRow>& series);

// Study UIDs of the selected rows, in selection order, and whether any of them is protected.
QStringList selectedStudyUids(QTableView* table, bool* anyProtected);

} // namespace studytable
