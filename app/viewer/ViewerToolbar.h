#pragma once
// Builds the viewer window's toolbar and its menus, and holds the few handlers that act straight
// on the active panel or on all panels (transforms, inversion, selection, clipboard, corner texts,
// wheel mode, cine, reconstruction planes, tool choice). Entries that open windows not built yet
// are present and disabled.

#include <QObject>

class QAction;
class QIcon;
class QMenu;
class QString;
class QToolButton;
class ViewerWindow;

class ViewerToolbar : public QObject {
    Q_OBJECT
public:
    explicit ViewerToolbar(ViewerWindow* window);

    // Builds the toolbar once; fills the window's toolbar, tool actions, cine timer and the
    // two analysis entries it keeps.
    void setupToolbar();

protected:
    // A right click on a disabled button must still reach the toolbar's customisation.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openCustomization();
    void watchButtons();
    QToolButton* addMenuButton(const QIcon& icon, const QString& tooltip, QMenu* menu, bool instant);
    QAction* addNamedAction(const QIcon& icon, const QString& text, const QString& objectName,
                            const QString& tooltip = QString());
    QMenu* buildExportMenu(QWidget* parent);
    QMenu* buildAnnotationMenu(QWidget* parent);
    QMenu* buildTransformMenu(QWidget* parent);
    QMenu* buildToolMenu(QToolButton* button);
    QMenu* buildMprMenu(QWidget* parent);
    QMenu* buildAdditionalFunctionsMenu();
    void buildCine();
    void copyToClipboard(QWidget* widget);
    void toggleSelectAll();
    void cineTick();
    void showPlane(int plane);
    void setActivePanelMode(int mode);

    ViewerWindow* w;
    QToolButton* toolButton = nullptr;
};
