#pragma once
// Builds the viewer window's toolbar and its menus, and holds the few handlers that act straight
// on the active panel or on all panels (transforms, inversion, selection, clipboard, corner texts,
// wheel mode, cine, reconstruction planes, tool choice). Entries that open windows not built yet
// are present and disabled. It works through the window's public operations and hands back what
// it built; the entries that arm the curved-path tool tell the launchers which window the path
// opens.

#include <QHash>
#include <QList>
#include <QObject>

class QAction;
class QIcon;
class QMenu;
class QString;
class QTimer;
class QToolBar;
class QToolButton;
class ViewerLaunchers;
class ViewerWindow;

class ViewerToolbar : public QObject {
    Q_OBJECT
public:
    // What the window keeps of the built toolbar.
    struct Built {
        QToolBar* bar = nullptr;        // null in portable mode (that toolbar is not offered)
        QHash<int, QAction*> tools;     // tool menu entries by measurement mode
        QAction* backToList = nullptr;
        QAction* dce = nullptr;
        QAction* subtraction = nullptr;
    };

    // launchers may be null (portable mode).
    ViewerToolbar(ViewerWindow* window, ViewerLaunchers* launchers, bool portable);

    // Builds the toolbar once, in the window's top toolbar area.
    Built build();

protected:
    // A right click on a disabled button must still reach the toolbar's customisation.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPortable(QToolBar* bar);
    void applyCustomization();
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
    // The time to the active panel's next frame: as its multi-frame file recorded it, unless the
    // reader set a speed; otherwise the speed set.
    int cineIntervalMs();
    void showPlane(int plane);
    void setActivePanelMode(int mode);
    // The pan tool through its menu entry when there is one, else on the panels directly.
    void toOverview(bool allPanels);

    ViewerWindow* w;
    ViewerLaunchers* launchers;
    bool portable;
    Built made;
    QToolBar* toolbar = nullptr;
    QAction* syncAction = nullptr; // its button opens the slice alignment's menu by its arrow
    QToolButton* toolButton = nullptr;
    QList<QAction*> customizableActions;
    QTimer* cineTimer = nullptr;
    int cineFramesPerSecond = 10;
    bool cineRateChosen = false;
    // Frame timings of the multi-frame files played, by file.
    QHash<QString, QList<double>> cineTimings;
};
