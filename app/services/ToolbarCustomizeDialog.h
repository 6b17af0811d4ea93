#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QListWidget;

// Order and visibility of the viewer toolbar's customisable buttons.
class ToolbarCustomizeDialog : public QDialog {
    Q_OBJECT
public:
    struct Item {
        QString id;
        QString label;
        bool visible = true;
    };

    static QList<Item> defaultItems();

    ToolbarCustomizeDialog(const QList<Item>& items, QWidget* parent = nullptr);

    QList<Item> result() const;

    // Shows the stored arrangement and stores the confirmed one under "toolbar/order" and
    // "toolbar/hidden"; callers re-read the settings themselves.
    static void openAndSave(QWidget* parent);

    // The list the dialog starts with for a stored order and hidden list.
    static QList<Item> itemsFromSettings(const QStringList& order, const QStringList& hidden);

private:
    void fill(const QList<Item>& items);

    QListWidget* m_list = nullptr;
};
