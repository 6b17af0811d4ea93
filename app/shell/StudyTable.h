#pragma once
// The study and series tables of the study browser: how rows are built from archive rows and
// which rows the filter row lets through. Pure functions over the tables, no archive access.

#include "db/SeriesRow.h"
#include "db/StudyRow.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class QTableWidget;

namespace studytable {

// Item data roles on a study row's first cell.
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

// Rebuilds every row (sorting off while filling, then sorted by date ascending).
void fillStudyTable(QTableWidget* table, const QList<db::StudyRow>& studies);
void fillSeriesTable(QTableWidget* table, const QList<db::SeriesRow>& series);

// Removes the rows of these studies and leaves the others as they are (sorted, filtered):
// a deletion need not read the whole archive again.
void removeStudies(QTableWidget* table, const QStringList& studyUids);

// Shows or hides rows; items are not rebuilt.
void applyFilter(QTableWidget* table, const Filter& filter);

// Study UIDs of the selected rows, in selection order, and whether any of them is protected.
QStringList selectedStudyUids(QTableWidget* table, bool* anyProtected);

} // namespace studytable
