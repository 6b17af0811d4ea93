/*
 * Filters the study table by text, modalities and a date period. setFilter() stores the three
 * criteria and invalidates the filter, which makes the proxy ask filterAcceptsRow() again for the
 * source rows; the decision itself is left to remotebrowsing::rowPasses.
 */
#include "remote/RemoteStudyFilterModel.h"

#include "remote/RemoteStudyTableModel.h"
#include "remote/remotebrowsing.h"

RemoteStudyFilterModel::RemoteStudyFilterModel(RemoteStudyTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), studies(source)
{
    setSourceModel(source);
}

void RemoteStudyFilterModel::setFilter(const QString& t, const QStringList& m, const QPair<QDate, QDate>& b)
{
    text = t;
    modalities = m;
    bounds = b;
    invalidateFilter();
}

bool RemoteStudyFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    // Indexed by source row, not by the proxy's row, which shifts as rows are filtered out.
    const RemoteAccessClient::StudyInfo& s = studies->study(sourceRow);
    // Only the period rule reads the shown date: not formatted for every row of every new list.
    const bool dated = bounds.first.isValid() && bounds.second.isValid();
    const remotebrowsing::Row row{s.patientName, s.patientId,
                                  dated ? studies->text(sourceRow, RemoteStudyTableModel::DateColumn) : QString(),
                                  s.modalities};
    return remotebrowsing::rowPasses(row, text, modalities, bounds);
}
