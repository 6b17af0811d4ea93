#include "StudyListModel.h"

#include "db/Database.h"
#include "db/StudyRow.h"
#include "dicom/PatientName.h"
#include "services/jobs.h"

#include <QSet>
#include <QThread>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace {

const char* const kHeaders[StudyListEntry::ColumnCount] = {"Пациент", "ID пациента", "Дата и время",
                                                           "Описание исследования", "Модальность", "Серий/срезов"};

studytable::Filter folded(const studytable::Filter& filter)
{
    studytable::Filter f = filter;
    f.text = filter.text.toCaseFolded();
    for (QString& m : f.modalities)
        m = m.toCaseFolded();
    return f;
}

} // namespace

StudyListModel::StudyListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

namespace {

// One study's record; a patient without an ID keeps an empty ID cell until its place in the
// whole list is known.
StudyListEntry entryFor(const db::StudyRow& s)
{
    StudyListEntry e;
    QString name = dicom::formatPatientName(s.patientName, QStringLiteral("No Name"));
    if (s.isProtected)
        name = QStringLiteral("\U0001F512 ") + name;
    e.cells[0] = name;
    e.cells[1] = s.patientId;
    e.cells[2] = studytable::dateTimeText(s.studyDate, s.studyTime);
    e.cells[3] = s.studyDescription;
    e.cells[4] = s.modalities;
    e.cells[5] = QString::number(s.seriesCount) + QStringLiteral(" / ") + QString::number(s.instanceCount);
    e.uid = s.studyInstanceUid;
    e.isProtected = s.isProtected;
    e.foldedName = e.cells[0].toCaseFolded();
    e.foldedId = e.cells[1].toCaseFolded();
    e.foldedModalities = e.cells[4].toCaseFolded();
    const QDate day = studytable::cellDate(e.cells[2]);
    e.day = day.isValid() ? day.toJulianDay() : 0;
    return e;
}

// The whole list's part: running numbers for patients without an ID, given oldest first so that a
// study arriving later does not renumber the others, and the order the list opens in: newest
// first (rows read oldest first, as the archive gives them, are just turned round).
void finish(std::vector<StudyListEntry>& out)
{
    const auto byDate = [&out](int a, int b) { return out[size_t(a)].cells[2] < out[size_t(b)].cells[2]; };
    std::vector<int> idx(out.size());
    std::iota(idx.begin(), idx.end(), 0);
    if (!std::is_sorted(idx.begin(), idx.end(), byDate)) {
        std::stable_sort(idx.begin(), idx.end(), byDate);
        std::vector<StudyListEntry> sorted;
        sorted.reserve(out.size());
        for (int i : idx)
            sorted.push_back(std::move(out[size_t(i)]));
        out.swap(sorted);
    }
    int placeholder = 0;
    for (StudyListEntry& e : out) {
        if (!e.cells[1].isEmpty())
            continue;
        e.cells[1] = QStringLiteral("%1").arg(++placeholder, 4, 10, QLatin1Char('0'));
        e.foldedId = e.cells[1];
    }
    std::reverse(out.begin(), out.end());
}

// Parts of the list read at once, each by its own connection: the archive's query spends its
// time per study (its counts and modalities), so parts by date divide it.
constexpr int kReadParts = 4;

} // namespace

std::vector<StudyListEntry> StudyListModel::entriesFor(const QList<db::StudyRow>& studies)
{
    std::vector<StudyListEntry> out;
    out.reserve(size_t(studies.size()));
    for (const db::StudyRow& s : studies)
        out.push_back(entryFor(s));
    finish(out);
    return out;
}

std::vector<StudyListEntry> StudyListModel::readArchive(const QString& archivePath, QString* error)
{
    QStringList bounds;
    {
        db::Database archive;
        if (!archive.openForReading(archivePath)) {
            if (error)
                *error = archive.lastError();
            return {};
        }
        bounds = archive.studyDateBounds(std::min(kReadParts, std::max(1, QThread::idealThreadCount())));
    }
    const int parts = int(bounds.size()) + 1;
    std::vector<std::vector<StudyListEntry>> read(static_cast<size_t>(parts));
    std::vector<QString> errors(static_cast<size_t>(parts));
    const auto readPart = [&](int i) {
        db::Database reader;
        if (!reader.openForReading(archivePath)) {
            errors[size_t(i)] = reader.lastError();
            return;
        }
        const QList<db::StudyRow> rows = reader.studiesBetween(i > 0 ? bounds[i - 1] : QString(),
                                                               i < bounds.size() ? bounds[i] : QString(),
                                                               &errors[size_t(i)]);
        read[size_t(i)].reserve(size_t(rows.size()));
        for (const db::StudyRow& s : rows)
            read[size_t(i)].push_back(entryFor(s));
    };
    // Parts on idle threads of the list lane, the rest on the caller's thread (a task of that lane
    // or a test's, never the GUI thread): nothing waits for a part queued behind a busy lane.
    jobs::parallel(parts, readPart, jobs::Lane::Lists);
    std::vector<StudyListEntry> out;
    size_t total = 0;
    for (const auto& part : read)
        total += part.size();
    out.reserve(total);
    for (auto& part : read)
        std::move(part.begin(), part.end(), std::back_inserter(out));
    for (const QString& e : errors) {
        if (!e.isEmpty() && error) {
            *error = e; // the first part's failure: the others are read all the same
            break;
        }
    }
    finish(out);
    return out;
}

bool StudyListModel::passes(const StudyListEntry& e, const studytable::Filter& f)
{
    if (!f.text.isEmpty() && !e.foldedName.contains(f.text) && !e.foldedId.contains(f.text))
        return false;
    if (!f.modalities.isEmpty()) {
        bool any = false;
        for (const QString& m : f.modalities)
            any = any || e.foldedModalities.contains(m);
        if (!any)
            return false;
    }
    if (f.first.isValid() && f.last.isValid())
        return e.day != 0 && e.day >= f.first.toJulianDay() && e.day <= f.last.toJulianDay();
    return true;
}

void StudyListModel::setEntries(std::vector<StudyListEntry> next)
{
    beginResetModel();
    entries = std::move(next);
    order.resize(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // The rows come newest first; a sort the user chose stays.
    if (sortedBy != 2 || sortedOrder != Qt::DescendingOrder)
        order = sorted(std::move(order), sortedBy, sortedOrder);
    shown = filtered();
    endResetModel();
}

std::vector<int> StudyListModel::sorted(std::vector<int> base, int column, Qt::SortOrder sortOrder) const
{
    const auto less = [this, column](int a, int b) {
        return entries[size_t(a)].cells[column] < entries[size_t(b)].cells[column];
    };
    // Stable, as a table of text cells sorts: equal cells keep their places in either direction.
    if (sortOrder == Qt::AscendingOrder)
        std::stable_sort(base.begin(), base.end(), less);
    else
        std::stable_sort(base.begin(), base.end(), [&less](int a, int b) { return less(b, a); });
    return base;
}

std::vector<int> StudyListModel::filtered() const
{
    std::vector<int> out;
    out.reserve(order.size());
    for (int i : order) {
        if (passes(entries[size_t(i)], filter))
            out.push_back(i);
    }
    return out;
}

void StudyListModel::setFilter(const studytable::Filter& next)
{
    filter = folded(next);
    relayout(filtered());
}

void StudyListModel::removeStudies(const QStringList& studyUids)
{
    // Where each record goes (-1: removed). The records themselves are moved, never copied: a
    // copy of 50,000 records with their texts took 50-80 ms of the GUI thread.
    const QSet<QString> gone(studyUids.cbegin(), studyUids.cend());
    std::vector<int> entryMap(entries.size(), -1);
    int kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!gone.contains(entries[i].uid))
            entryMap[i] = kept++;
    }
    if (size_t(kept) == entries.size())
        return;
    std::vector<int> nextOrder;
    nextOrder.reserve(size_t(kept));
    for (int i : order) {
        if (entryMap[size_t(i)] >= 0)
            nextOrder.push_back(entryMap[size_t(i)]);
    }
    std::vector<int> nextShown;
    nextShown.reserve(shown.size());
    for (int i : shown) {
        if (entryMap[size_t(i)] >= 0)
            nextShown.push_back(entryMap[size_t(i)]);
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> rowOfNew(size_t(kept), -1);
    for (size_t r = 0; r < nextShown.size(); ++r)
        rowOfNew[size_t(nextShown[r])] = int(r);
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int mapped = entryMap[size_t(shown[size_t(i.row())])];
        const int r = mapped < 0 ? -1 : rowOfNew[size_t(mapped)];
        to << (r < 0 ? QModelIndex() : createIndex(r, i.column()));
    }
    // Kept records only move towards the front, so each target is free (removed or moved on).
    for (size_t i = 0; i < entries.size(); ++i) {
        const int target = entryMap[i];
        if (target >= 0 && size_t(target) != i)
            entries[size_t(target)] = std::move(entries[i]);
    }
    entries.resize(size_t(kept));
    order.swap(nextOrder);
    shown.swap(nextShown);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void StudyListModel::relayout(std::vector<int> nextShown)
{
    if (nextShown == shown)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> rowOfEntry(entries.size(), -1);
    for (size_t r = 0; r < nextShown.size(); ++r)
        rowOfEntry[size_t(nextShown[r])] = int(r);
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int r = rowOfEntry[size_t(shown[size_t(i.row())])];
        to << (r < 0 ? QModelIndex() : createIndex(r, i.column()));
    }
    shown = std::move(nextShown);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void StudyListModel::sort(int column, Qt::SortOrder sortOrder)
{
    if (column < 0 || column >= StudyListEntry::ColumnCount)
        return;
    sortedBy = column;
    sortedOrder = sortOrder;
    // From the order shown before.
    order = sorted(order, column, sortOrder);
    relayout(filtered());
}

QString StudyListModel::uidAt(int row) const
{
    return row >= 0 && size_t(row) < shown.size() ? entries[size_t(shown[size_t(row)])].uid : QString();
}

bool StudyListModel::isProtectedAt(int row) const
{
    return row >= 0 && size_t(row) < shown.size() && entries[size_t(shown[size_t(row)])].isProtected;
}

int StudyListModel::rowOf(const QString& studyUid) const
{
    for (size_t r = 0; r < shown.size(); ++r) {
        if (entries[size_t(shown[r])].uid == studyUid)
            return int(r);
    }
    return -1;
}

int StudyListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown.size());
}

int StudyListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : StudyListEntry::ColumnCount;
}

QVariant StudyListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown.size()) || index.column() >= StudyListEntry::ColumnCount)
        return {};
    const StudyListEntry& e = entries[size_t(shown[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return e.cells[index.column()];
    case studytable::kUidRole:
        return index.column() == 0 ? QVariant(e.uid) : QVariant();
    case studytable::kProtectedRole:
        return index.column() == 0 ? QVariant(e.isProtected) : QVariant();
    case studytable::kModalitiesRole:
        return index.column() == 0 ? QVariant(e.cells[4]) : QVariant();
    default:
        return {};
    }
}

QVariant StudyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < StudyListEntry::ColumnCount)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}
