#pragma once
// The study browser's list as a model: one record per study with its cell texts and the keys the
// filter and the sort need, made once when the rows arrive (off the GUI thread). Sorting and
// filtering reorder index arrays; no cell is an object of its own, so 50,000 studies cost a few
// vectors rather than 300,000 items.

#include "shell/StudyTable.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace db {
struct StudyRow;
}

struct StudyListEntry {
    enum { ColumnCount = 6 };
    QString cells[ColumnCount]; // name (lock mark on protected studies), ID, date, description, modalities, counts
    QString uid;
    bool isProtected = false;
    // What the filter compares, case-folded once here instead of on every keystroke.
    QString foldedName;
    QString foldedId;
    QString foldedModalities;
    qint64 day = 0; // Julian day of the date cell; 0 when it has none
};

class StudyListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StudyListModel(QObject* parent = nullptr);

    // The records of archive rows, newest first; pure, so that a pool thread can make them.
    static std::vector<StudyListEntry> entriesFor(const QList<db::StudyRow>& studies);
    // Every study of the archive file as records, on a read-only connection of the calling
    // thread's own. error gets why the list is empty or short (locked, damaged); the rows read
    // before a damaged page are kept.
    static std::vector<StudyListEntry> readArchive(const QString& archivePath, QString* error);
    // Whether an entry passes; folded is the filter with its text and modalities case-folded.
    static bool passes(const StudyListEntry& entry, const studytable::Filter& folded);

    // New rows in one step, as entriesFor and readArchive give them (newest first); the sort the
    // user chose and the filter in force stay.
    void setEntries(std::vector<StudyListEntry> entries);
    // Rows that pass this filter are shown, in the current sort order; selection and current row
    // stay on the studies that remain.
    void setFilter(const studytable::Filter& filter);
    // Removes these studies and leaves the rest as they are.
    void removeStudies(const QStringList& studyUids);

    int studyCount() const { return int(entries.size()); }
    QString uidAt(int row) const;
    bool isProtectedAt(int row) const;
    // The shown row of a study, or -1 when it is filtered out or not in the list.
    int rowOf(const QString& studyUid) const;
    int sortColumn() const { return sortedBy; }
    Qt::SortOrder sortOrder() const { return sortedOrder; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // By the column's text, stable, as a table of text cells sorts.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::vector<int> filtered() const;
    // base stably sorted by the column's text.
    std::vector<int> sorted(std::vector<int> base, int column, Qt::SortOrder sortOrder) const;
    // Shows these entries (indexes into entries) and carries persistent indexes (selection,
    // current row) over to where their studies are now.
    void relayout(std::vector<int> nextShown);

    std::vector<StudyListEntry> entries;
    std::vector<int> order; // every entry, in sort order
    std::vector<int> shown; // the entries that pass the filter, in sort order
    studytable::Filter filter; // folded
    // Newest first until the user sorts otherwise.
    int sortedBy = 2;
    Qt::SortOrder sortedOrder = Qt::DescendingOrder;
};
