#pragma once
// The viewer's entries for what the reader keeps: saving the measurements, annotations and display
// ("Сохранить измерения и отметки"), marking key images ("Отметить как ключевой"), choosing a
// series' saved display ("Состояние отображения"), showing key images alone, and showing the images
// rejection notes hide. It also asks, once,
// whether unsaved work is to be saved when the window closes.

#include "dicom/ReadingObjects.h"

#include <QObject>

#include <optional>

class ImageViewportWidget;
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
    // "Показывать отклонённые изображения": images rejection notes name are hidden unless checked.
    QAction* showRejectedAction() const { return showRejected; }
    QMenu* statesMenu() const { return states; }

    // From the window's closeEvent: true when the window may close now. With unsaved work the
    // reader is asked once; "save" closes the window when the save has finished.
    bool allowClose(QCloseEvent* event);

    // The check of the key-image entry follows the image shown in the active panel; every panel
    // marks a key image, or a rejected one.
    void refreshKeyImageCheck();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildStatesMenu();
    void runSave(bool closeAfter);
    // Shows or hides the panel's «Отклонено: …» mark for the image shown; true when shown.
    bool rejectedMark(ImageViewportWidget* panel, const std::optional<dicom::reading::ImageRef>& shown);

    ViewerWindow* w;
    ReadingSession* session;
    QAction* save = nullptr;
    QAction* keyImage = nullptr;
    QAction* showRejected = nullptr;
    QAction* keysOnly = nullptr;
    QMenu* states = nullptr;
    bool closeAsked = false;
    bool closeAfterSave = false;
};
