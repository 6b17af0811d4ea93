/*
 * Shows found studies in a table that can be very long without holding the GUI thread. prepare
 * builds finished rows elsewhere, setRows takes them over, and takeChunk moves them into the view
 * piece by piece through the event loop. Sorting works on a shared copy of the rows in a task and
 * brings back only a permutation, which applyOrder carries out on the model's thread. A generation
 * number ties these steps together: a new list or a new sort raises it, and work that comes back
 * with an older number is dropped.
 */
#include "PacsSearchResultsModel.h"

#include "dicom/PatientName.h"
#include "services/jobs.h"

#include <QTimer>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// A count as the node sent it: -1 when it left the count out.
int countOf(const QString& text)
{
    // An empty or non-numeric text gives -1, which countText shows as "?" and which sorts below
    // every real count.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : -1;
}

QString countText(int n)
{
    return n < 0 ? QStringLiteral("?") : QString::number(n);
}

} // namespace

PacsSearchResultsModel::Prepared PacsSearchResultsModel::prepare(const QList<pacssearch::ResultRow>& found,
                                                                 const QList<pacs::ServerEntry>& servers)
{
    Prepared out;
    QList<QString> nodeNames;
    QList<Row> rows;
    rows.reserve(found.size());
    int lastNode = -1;
    for (const pacssearch::ResultRow& r : found) {
        // Rows come node after node: the last node found is almost always this row's.
        if (lastNode < 0 || !pacssearch::sameNode(out.nodes.at(lastNode), r.server)) {
            // Resetting to -1 lets the loop below stop at the first match and tells afterwards
            // whether there was one.
            lastNode = -1;
            for (int n = 0; n < out.nodes.size() && lastNode < 0; ++n) {
                if (pacssearch::sameNode(out.nodes.at(n), r.server))
                    lastNode = n;
            }
            if (lastNode < 0) {
                lastNode = int(out.nodes.size());
                const int index = pacssearch::indexOfNode(servers, r.server);
                out.nodes << r.server;
                out.nodeIndex << index;
                // The name comes from the configured entry, not from the copy in the result, so it
                // is the present description; a node no longer configured reads "?". nodeNames
                // grows in step with out.nodes, which lets one number address both.
                nodeNames << (index >= 0 ? pacssearch::serverShortName(servers.at(index)) : QStringLiteral("?"));
            }
        }
        const pacs::StudyResult& s = r.study;
        Row row;
        row.node = lastNode;
        row.studyUid = s.studyInstanceUid;
        row.series = countOf(s.numberOfSeries);
        row.images = countOf(s.numberOfInstances);
        row.texts[PatientColumn] = dicom::formatPatientName(s.patientName);
        row.texts[IdColumn] = s.patientId;
        row.texts[DateColumn] = formatStudyDateTime(s.studyDate, s.studyTime);
        row.texts[DescriptionColumn] = s.studyDescription;
        row.texts[ModalitiesColumn] = s.modalitiesInStudy;
        row.texts[SeriesColumn] = countText(row.series);
        row.texts[ImagesColumn] = countText(row.images);
        row.texts[AccessionColumn] = s.accessionNumber;
        row.texts[ServerColumn] = nodeNames.at(lastNode);
        rows.append(std::move(row));
    }
    // Newest first, as the table opens; rows of one date keep the nodes' order.
    std::vector<int> order(size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    // The texts start with year, month and day, so comparing them as text is comparing by time. A
    // study without a time, "2024-03-05", is less than "2024-03-05 10:00:00" and therefore stands
    // below it.
    std::stable_sort(order.begin(), order.end(), [&rows](int a, int b) {
        return rows.at(b).texts[DateColumn] < rows.at(a).texts[DateColumn];
    });
    out.rows.reserve(rows.size());
    // Each index occurs once in the order, so every row is moved out exactly once.
    for (int i : order)
        out.rows.append(std::move(rows[i]));
    return out;
}

PacsSearchResultsModel::PacsSearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void PacsSearchResultsModel::setRows(Prepared prepared)
{
    // Raised before anything else: a chunk still queued for the old list, or a sort still being
    // worked out, no longer matches and does nothing when it arrives.
    ++m_generation;
    beginResetModel();
    // A hundred thousand rows take a while to free as well: not on this thread.
    QList<Row> shown = std::exchange(m_rows, {});
    QList<Row> pending = std::exchange(m_pending, {});
    if (!shown.isEmpty() || !pending.isEmpty())
        jobs::detach([shown = std::move(shown), pending = std::move(pending)]() mutable {
            shown.clear();
            pending.clear();
        });
    // m_rows starts empty while all the new rows wait in m_pending; a view that asks for a sort
    // during the reset therefore only has its wish recorded.
    m_pending = std::move(prepared.rows);
    m_rows.reserve(m_pending.size());
    m_taken = 0;
    m_nodes = std::move(prepared.nodes);
    m_nodeIndex = std::move(prepared.nodeIndex);
    // Prepared rows stand newest first: what the table shows before anyone sorts.
    m_sortColumn = DateColumn;
    m_sortOrder = Qt::DescendingOrder;
    // A sort asked for during the previous fill does not carry over to the new list.
    m_sortWanted = false;
    endResetModel();
    takeChunk(m_generation);
}

void PacsSearchResultsModel::clear()
{
    // Goes through the same path as a real list, so filled() is emitted here too.
    setRows({});
}

void PacsSearchResultsModel::takeChunk(int generation)
{
    if (generation != m_generation)
        return; // a newer list replaced this one
    // With 4500 rows the calls take 2000, 2000 and 500; the last one brings m_taken up to the size
    // of m_pending and falls through to the end of the fill.
    const qsizetype n = std::min<qsizetype>(kChunkRows, m_pending.size() - m_taken);
    if (n > 0) {
        // Qt wants the last row included, hence the minus one, and the announcement before the
        // rows are appended.
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + n - 1));
        for (qsizetype i = 0; i < n; ++i)
            m_rows.append(std::move(m_pending[m_taken + i]));
        m_taken += n;
        endInsertRows();
    }
    if (m_taken < m_pending.size()) {
        // A zero timer lets waiting events run between chunks. With this object as context, the
        // call is dropped if the model is destroyed first.
        QTimer::singleShot(0, this, [this, generation] { takeChunk(generation); });
        return;
    }
    m_pending.clear();
    m_taken = 0;
    if (m_sortWanted) {
        m_sortWanted = false;
        const int column = m_sortColumn;
        // sort() returns early when column and order equal the recorded ones, and the wish was
        // recorded in just these fields. With -1 it neither returns nor takes the shortcut of
        // reversing.
        m_sortColumn = -1; // not as the rows stand now
        sort(column, m_sortOrder);
    }
    // When a recorded sort was just started, the rows may still stand in their old order here;
    // sorted() follows once it is done.
    emit filled();
}

void PacsSearchResultsModel::followServers(const QList<pacs::ServerEntry>& servers)
{
    // Rows hold a node number, not a list position, so updating this small table moves all of them
    // at once. Only the role is reported as changed, because the shown server names stay as
    // prepared.
    for (int n = 0; n < m_nodes.size(); ++n)
        m_nodeIndex[n] = pacssearch::indexOfNode(servers, m_nodes.at(n));
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1), {ServerIndexRole});
}

int PacsSearchResultsModel::serverIndex(int row) const
{
    return m_nodeIndex.value(m_rows.at(row).node, -1);
}

int PacsSearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PacsSearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PacsSearchResultsModel::data(const QModelIndex& index, int role) const
{
    // Rows still waiting in m_pending are outside the model until their chunk is inserted.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return m_rows.at(index.row()).texts.at(size_t(index.column()));
    case StudyUidRole:
        return m_rows.at(index.row()).studyUid;
    case ServerIndexRole:
        return serverIndex(index.row());
    default:
        return {};
    }
}

QVariant PacsSearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must follow the Column enum, since the section number is the index.
    static const QStringList names{QStringLiteral("Пациент"),     QStringLiteral("ID"),
                                   QStringLiteral("Дата и время"), QStringLiteral("Описание"),
                                   QStringLiteral("Модальности"),  QStringLiteral("Серий"),
                                   QStringLiteral("Снимков"),      QStringLiteral("Accession"),
                                   QStringLiteral("Сервер")};
    return names.value(section);
}

void PacsSearchResultsModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    // Sorting a part of the list would be undone by the next chunk, so only the last wish is kept
    // and takeChunk carries it out at the end.
    if (isFilling()) {
        m_sortColumn = column;
        m_sortOrder = order;
        m_sortWanted = true;
        return;
    }
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    // The same column the other way round, once the rows stand in its order.
    const bool reversal = column == m_sortColumn && m_sortsRunning == 0;
    // Recorded when asked, not when applied. While a sort is running the rows may not yet stand in
    // this order, which is why reversal also requires that none is.
    m_sortColumn = column;
    m_sortOrder = order;
    ++m_sortsRunning;
    // The rows are shared with the task, which lets go of them before it returns: the order is
    // applied to rows nobody else holds.
    const int generation = ++m_generation;
    jobs::run(
        this,
        [rows = m_rows, column, order, reversal]() mutable {
            std::vector<int> sorted(size_t(rows.size()));
            std::iota(sorted.begin(), sorted.end(), 0);
            if (reversal) {
                // The other way round: no comparison needed.
                std::reverse(sorted.begin(), sorted.end());
            } else {
                const auto less = [&rows, column](int a, int b) {
                    const Row& x = rows.at(a);
                    const Row& y = rows.at(b);
                    // Compared as numbers, because as text "100" would come before "20".
                    if (column == SeriesColumn)
                        return x.series < y.series;
                    if (column == ImagesColumn)
                        return x.images < y.images;
                    return x.texts[size_t(column)] < y.texts[size_t(column)];
                };
                // Descending swaps the arguments, so equal rows keep their present order either
                // way; the reversal above turns equal rows round as well.
                if (order == Qt::AscendingOrder)
                    std::stable_sort(sorted.begin(), sorted.end(), less);
                else
                    std::stable_sort(sorted.begin(), sorted.end(), [&less](int a, int b) { return less(b, a); });
            }
            rows = QList<Row>();
            return sorted;
        },
        [this, generation](const std::vector<int>& order) {
            // Counted down even for a result that is dropped, or isSorting() would stay true. With
            // overlapping sorts, sorted() comes once, after the last task has reported.
            --m_sortsRunning;
            // A newer list or sort came meanwhile: this order is of rows that are gone.
            if (generation == m_generation && order.size() == size_t(m_rows.size()))
                applyOrder(order);
            if (m_sortsRunning == 0)
                emit sorted();
        });
}

void PacsSearchResultsModel::applyOrder(const std::vector<int>& order)
{
    // Must come before the persistent indexes are read: views store selection and current row as
    // such indexes in answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<Row> sorted;
    sorted.reserve(m_rows.size());
    std::vector<int> newRowOf(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // order maps new to old, and this is the inverse. For order {2, 0, 1}, old row 0 goes to
        // row 1, so an index held on it must become row 1.
        newRowOf[size_t(order[i])] = int(i);
        sorted.append(std::move(m_rows[order[i]]));
    }
    m_rows = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    // index() checks against rowCount(), so the sorted rows are put in place first; the old
    // indexes must be exchanged before layoutChanged.
    for (const QModelIndex& i : before)
        after << index(newRowOf[size_t(i.row())], i.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
