#pragma once
// The viewer's entries for what the reader keeps: saving the measurements, annotations and display
// ("Сохранить измерения и отметки"), marking key images ("Отметить как ключевой"), choosing a
// series' saved display ("Состояние отображения") and showing key images alone. It also asks, once,
// whether unsaved work is to be saved when the window closes.

#include <QObject>

class QAction;
class QCloseEvent;
class QMenu;
class QToolBar;
class ReadingSession;
class ViewerWindow;

class ReadingActions : public QObject {
    Q_OBJECT
public:
    // bar may be null (portable mode): the shortcuts still work on the window.
    ReadingActions(ViewerWindow* window, ReadingSession* session, QToolBar* bar);

    QAction* saveAction() const { return save; }
    QAction* keyImageAction() const { return keyImage; }
    QAction* keyImagesOnlyAction() const { return keysOnly; }
    QMenu* statesMenu() const { return states; }

    // From the window's closeEvent: true when the window may close now. With unsaved work the
    // reader is asked once; "save" closes the window when the save has finished.
    bool allowClose(QCloseEvent* event);

    // The check of the key-image entry follows the image shown in the active panel.
    void refreshKeyImageCheck();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildStatesMenu();
    void runSave(bool closeAfter);

    ViewerWindow* w;
    ReadingSession* session;
    QAction* save = nullptr;
    QAction* keyImage = nullptr;
    QAction* keysOnly = nullptr;
    QMenu* states = nullptr;
    bool closeAsked = false;
    bool closeAfterSave = false;
};
