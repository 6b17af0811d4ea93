#pragma once
// A host's studies as the remote browser's table shows them: patient, ID, date, description and
// modalities. A host may list tens of thousands of studies, so the rows are read from the list
// itself rather than copied into one item per cell.

#include <QAbstractTableModel>
#include <QList>

#include "remote/RemoteAccessClient.h"

class RemoteStudyTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PatientColumn, IdColumn, DateColumn, DescriptionColumn, ModalitiesColumn, ColumnCount };
    // Held by every cell of a row.
    static constexpr int UidRole = Qt::UserRole;
    static constexpr int ModalitiesRole = Qt::UserRole + 2;

    explicit RemoteStudyTableModel(QObject* parent = nullptr);

    // One reset for the whole list; the caller hands it over in the order it is to be shown.
    void setStudies(QList<RemoteAccessClient::StudyInfo> studies);
    void clear();
    const RemoteAccessClient::StudyInfo& study(int row) const { return studies.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The cell texts of a row, as shown.
    QString text(int row, int column) const;

    // The list newest first, by the shown date (as the table's date column sorts it); cheap enough
    // for a worker thread, too slow for the GUI thread with 50,000 studies.
    static void sortNewestFirst(QList<RemoteAccessClient::StudyInfo>* studies);

private:
    QList<RemoteAccessClient::StudyInfo> studies;
};
