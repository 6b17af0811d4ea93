#include "StudyListModel.h"

#include "db/Database.h"
#include "db/StudyRow.h"
#include "dicom/PatientName.h"

#include <QSet>

#include <algorithm>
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

std::vector<StudyListEntry> StudyListModel::entriesFor(const QList<db::StudyRow>& studies)
{
    std::vector<StudyListEntry> out;
    out.reserve(size_t(studies.size()));
    int placeholder = 0;
    for (const db::StudyRow& s : studies) {
        StudyListEntry e;
        QString name = dicom::formatPatientName(s.patientName, QStringLiteral("No Name"));
        if (s.isProtected)
            name = QStringLiteral("\U0001F512 ") + name;
        e.cells[0] = name;
        // Patients stored without an ID get a running number in list order.
        e.cells[1] = s.patientId.isEmpty() ? QStringLiteral("%1").arg(++placeholder, 4, 10, QLatin1Char('0'))
                                           : s.patientId;
        e.cells[2] = studytable::dateTimeText(s.studyDate, s.studyTime);
        e.cells[3] = s.studyDescription;
        e.cells[4] = s.modalities;
        e.cells[5] = QStringLiteral("%1 / %2").arg(s.seriesCount).arg(s.instanceCount);
        e.uid = s.studyInstanceUid;
        e.isProtected = s.isProtected;
        e.foldedName = e.cells[0].toCaseFolded();
        e.foldedId = e.cells[1].toCaseFolded();
        e.foldedModalities = e.cells[4].toCaseFolded();
        const QDate day = studytable::cellDate(e.cells[2]);
        e.day = day.isValid() ? day.toJulianDay() : 0;
        out.push_back(std::move(e));
    }
    // The list opens in date order; rows read in that order are left as they are.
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
    return out;
}

std::vector<StudyListEntry> StudyListModel::readArchive(const QString& archivePath, QString* error)
{
    db::Database archive;
    if (!archive.openForReading(archivePath)) {
        if (error)
            *error = archive.lastError();
        return {};
    }
    return entriesFor(archive.allStudies(error));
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
    sortedBy = 2;
    sortedOrder = Qt::AscendingOrder;
    shown = filtered();
    endResetModel();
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
    const QSet<QString> gone(studyUids.cbegin(), studyUids.cend());
    std::vector<int> entryMap(entries.size(), -1);
    std::vector<StudyListEntry> kept;
    kept.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (gone.contains(entries[i].uid))
            continue;
        entryMap[i] = int(kept.size());
        kept.push_back(entries[i]);
    }
    if (kept.size() == entries.size())
        return;
    std::vector<int> nextOrder;
    nextOrder.reserve(kept.size());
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
    // The old records stay until the views have moved their indexes over.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> rowOfNew(kept.size(), -1);
    for (size_t r = 0; r < nextShown.size(); ++r)
        rowOfNew[size_t(nextShown[r])] = int(r);
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int mapped = entryMap[size_t(shown[size_t(i.row())])];
        const int r = mapped < 0 ? -1 : rowOfNew[size_t(mapped)];
        to << (r < 0 ? QModelIndex() : createIndex(r, i.column()));
    }
    entries.swap(kept);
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
    const auto less = [this, column](int a, int b) {
        return entries[size_t(a)].cells[column] < entries[size_t(b)].cells[column];
    };
    // Stable from the order shown before, as a table of text cells sorts: equal cells keep their
    // places in either direction.
    std::vector<int> next = order;
    if (sortOrder == Qt::AscendingOrder)
        std::stable_sort(next.begin(), next.end(), less);
    else
        std::stable_sort(next.begin(), next.end(), [&less](int a, int b) { return less(b, a); });
    order.swap(next);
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
