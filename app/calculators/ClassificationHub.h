#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The dialog of reference pages: scoring, staging and reporting systems by category on the left,
// the chosen page on the right. It reads no image data.
class ClassificationHub : public QDialog {
    Q_OBJECT

public:
    explicit ClassificationHub(QWidget* parent);

    void addClassification(const QString& category, const QString& title, QWidget* page);
    QTreeWidgetItem* categoryItem(const QString& category);

private:
    QTreeWidget* categoryTree = nullptr;
    QStackedWidget* pageStack = nullptr;
    QHash<QString, QTreeWidgetItem*> categoryItems;
};
