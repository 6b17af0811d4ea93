#pragma once
// «Выровнять срезы» and «Сбросить смещение срезов»: the user lines a prior study up with the
// current one by scrolling both to the same anatomy, and the offset between them shows in the
// status bar while the two are on screen. The window's sync does the work; this holds the keys,
// the menu entries and the label.

#include <QObject>

class PanelSync;
class QAction;
class QLabel;
class QMainWindow;

class SliceAlignActions : public QObject {
    Q_OBJECT

public:
    SliceAlignActions(QMainWindow* window, PanelSync* sync);

    QAction* alignAction() const { return align; }
    QAction* resetAction() const { return reset; }
    // The label follows the panels on screen: called whenever they change or scroll.
    void refresh();

private:
    void done(const QString& message);

    QMainWindow* window;
    PanelSync* sync;
    QAction* align = nullptr;
    QAction* reset = nullptr;
    QLabel* label = nullptr;
};
