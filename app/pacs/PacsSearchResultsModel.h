#pragma once
// The PACS workspace's found studies as its table shows them. A search may answer with a hundred
// thousand studies: their texts, nodes and order are prepared on a pool thread (prepare), and the
// model takes the prepared rows into the view a chunk per turn of the event loop, so that the
// window keeps answering while a long list fills in.

#include "PacsSearch.h"
#include "pacs/ServerEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <array>
#include <vector>

class PacsSearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        PatientColumn,
        IdColumn,
        DateColumn,
        DescriptionColumn,
        ModalitiesColumn,
        SeriesColumn,
        ImagesColumn,
        AccessionColumn,
        ServerColumn,
        ColumnCount
    };
    // Held by every cell of a row.
    static constexpr int StudyUidRole = Qt::UserRole;
    static constexpr int ServerIndexRole = Qt::UserRole + 1; // -1 once the row's node is gone
    // Rows taken into the view per turn of the event loop.
    static constexpr int kChunkRows = 2000;

    struct Row {
        std::array<QString, ColumnCount> texts;
        int series = -1; // -1: the node left the count out ("?")
        int images = -1;
        QString studyUid;
        int node = 0; // into Prepared::nodes
    };
    // Rows newest first, with the nodes they came from (each once).
    struct Prepared {
        QList<Row> rows;
        QList<pacs::ServerEntry> nodes;
        QList<int> nodeIndex; // per node: its place in the configured list, or -1
    };

    // Any thread: the rows' texts, nodes and order (newest first); servers is the configured list
    // the rows' nodes are found in.
    static Prepared prepare(const QList<pacssearch::ResultRow>& found, const QList<pacs::ServerEntry>& servers);

    explicit PacsSearchResultsModel(QObject* parent = nullptr);

    // Replaces the rows: the first chunk at once, the others on later turns of the event loop;
    // filled() when the last is in. Rows of an earlier call still on their way are dropped.
    void setRows(Prepared prepared);
    void clear();
    bool isFilling() const { return m_taken < m_pending.size(); }
    // The configured list changed: every row follows its node to its new place (-1 when gone).
    void followServers(const QList<pacs::ServerEntry>& servers);

    QString studyUid(int row) const { return m_rows.at(row).studyUid; }
    int serverIndex(int row) const;
    QString text(int row, int column) const { return m_rows.at(row).texts.at(size_t(column)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Counts sort as numbers, the rest as the texts shown. The order is worked out on a pool
    // thread and the rows rearranged when it comes (sorted() then); asked while rows still
    // arrive, it is done once they are all in.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    bool isSorting() const { return m_sortsRunning > 0; }

signals:
    void filled();
    void sorted();

private:
    void takeChunk(int generation);
    void applyOrder(const std::vector<int>& order);

    QList<Row> m_rows;
    QList<Row> m_pending;
    qsizetype m_taken = 0;
    QList<pacs::ServerEntry> m_nodes;
    QList<int> m_nodeIndex; // per node: its place in the configured list, or -1
    int m_generation = 0;
    int m_sortColumn = DateColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    bool m_sortWanted = false;
    int m_sortsRunning = 0;
};
