#pragma once
// The remote browser's local filter (name/ID text, modalities, period) and the user's column
// sorting over a RemoteStudyTableModel; rows are kept by remotebrowsing::rowPasses.

#include <QDate>
#include <QPair>
#include <QSortFilterProxyModel>
#include <QStringList>

class RemoteStudyTableModel;

class RemoteStudyFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RemoteStudyFilterModel(RemoteStudyTableModel* studies, QObject* parent = nullptr);

    void setFilter(const QString& text, const QStringList& modalities, const QPair<QDate, QDate>& bounds);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    RemoteStudyTableModel* studies;
    QString text;
    QStringList modalities;
    QPair<QDate, QDate> bounds;
};
