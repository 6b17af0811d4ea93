#pragma once

#include "calculators/HubPageTree.h"

#include <QDialog>
#include <QHash>
#include <QString>

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace db {
class Database;
}

// The calculator dialog: a tree of categories and calculator titles on the left, the chosen page
// on the right. It computes nothing itself; every page does its own work.
class RadiologyCalculatorHub : public QDialog {
    Q_OBJECT

public:
    // The archive and the study are for the pages that look up the shown study; both may be absent.
    RadiologyCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid);

    void addCalculator(const QString& category, const QString& title, QWidget* page);
    QTreeWidgetItem* categoryItem(const QString& category);

private:
    QTreeWidget* categoryTree = nullptr;
    QStackedWidget* pageStack = nullptr;
    QHash<QString, QTreeWidgetItem*> categoryItems;
};
