/*
 * Serves a list of studies to Qt's item views, reading cells straight from the list when a view
 * asks. A new list comes in through setStudies as a whole model reset, and data() then answers
 * from it by role, leaving the displayed text to text(). sortNewestFirst touches no model state:
 * it reorders a caller's list, which can then be handed to setStudies.
 */
#include "remote/RemoteStudyTableModel.h"

#include "remote/remotebrowsing.h"

#include <algorithm>
#include <utility>
#include <vector>

RemoteStudyTableModel::RemoteStudyTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void RemoteStudyTableModel::setStudies(QList<RemoteAccessClient::StudyInfo> list)
{
    beginResetModel();
    studies = std::move(list);
    endResetModel();
}

void RemoteStudyTableModel::clear()
{
    setStudies({});
}

int RemoteStudyTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(studies.size());
}

int RemoteStudyTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString RemoteStudyTableModel::text(int row, int column) const
{
    const RemoteAccessClient::StudyInfo& s = studies.at(row);
    switch (column) {
    case PatientColumn:
        return s.patientName;
    case IdColumn:
        return s.patientId;
    case DateColumn:
        return remotebrowsing::displayDate(s.studyDate);
    case DescriptionColumn:
        return s.studyDescription;
    case ModalitiesColumn:
        return s.modalities;
    default:
        return {};
    }
}

QVariant RemoteStudyTableModel::data(const QModelIndex& index, int role) const
{
    // The column is not checked here: text() returns an empty string for one it does not know.
    if (!index.isValid() || index.row() >= studies.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case UidRole:
        return studies.at(index.row()).uid;
    case ModalitiesRole:
        return studies.at(index.row()).modalities;
    default:
        return {};
    }
}

QVariant RemoteStudyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList names{QStringLiteral("Пациент"), QStringLiteral("ID"), QStringLiteral("Дата"),
                                   QStringLiteral("Описание"), QStringLiteral("Модальности")};
    // value() yields an empty string for a section past the last name, where at() would assert.
    return names.value(section);
}

void RemoteStudyTableModel::sortNewestFirst(QList<RemoteAccessClient::StudyInfo>* studies)
{
    // The shown date once per study, not once per comparison.
    std::vector<std::pair<QString, int>> keys;
    keys.reserve(size_t(studies->size()));
    for (int i = 0; i < studies->size(); ++i)
        keys.emplace_back(remotebrowsing::displayDate(studies->at(i).studyDate), i);
    // Swapped operands give descending order, and stability keeps studies of equal date in their
    // incoming order. Keys ("B",0), ("",1), ("B",2) come out as indexes 0, 2, 1, so empty dates
    // end up last.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    QList<RemoteAccessClient::StudyInfo> sorted;
    sorted.reserve(studies->size());
    for (const auto& k : keys)
        sorted.append(std::move((*studies)[k.second]));
    *studies = std::move(sorted);
}
