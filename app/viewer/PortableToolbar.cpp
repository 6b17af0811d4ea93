// The reduced toolbar of a viewer started from a study carried with the program: window/level
// presets and seven tools, nothing that needs the archive's other windows.
#include "services/icons.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerWindow.h"
#include "services/WindowPreset.h"
#include "viewport/ImageViewportWidget.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

void ViewerWindow::setupPortableToolbar(QToolBar* bar)
{
    if (!bar)
        return;
    // No customisation and no main-window menu of toolbars: the portable toolbar cannot be hidden.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);

    auto* presetButton = new QToolButton(bar);
    presetButton->setIcon(icons::windowLevel());
    presetButton->setToolTip(QStringLiteral("Window/Level presets"));
    presetButton->setPopupMode(QToolButton::InstantPopup);
    auto* presetMenu = new QMenu(presetButton);
    // Filled once: a carried study offers the built-in presets only.
    for (const WindowPreset& preset : builtinWindowPresets()) {
        const render::WindowLevel window{preset.center, preset.width};
        presetMenu->addAction(preset.name, this, [this, window] {
            if (ImageViewportWidget* p = activePanel())
                p->setWindowPreset(window);
        });
    }
    presetButton->setMenu(presetMenu);
    bar->addWidget(presetButton);
    bar->addSeparator();

    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    auto* toolButton = new QToolButton(bar);
    toolButton->setPopupMode(QToolButton::MenuButtonPopup);
    toolButton->setIcon(icons::distance());
    toolButton->setToolTip(QStringLiteral("Линейка"));
    auto* toolMenu = new QMenu(toolButton);
    struct Tool {
        QIcon icon;
        const char* caption;
        int mode;
    };
    const Tool tools[] = {
        {icons::pan(), "Обзор", 0},
        {icons::zoomTool(), "Zoom", 1},
        {icons::windowLevel(), "Яркость (ЛКМ)", 2},
        {icons::distance(), "Линейка", 3},
        {icons::roiEllipse(), "ROI (HU)", 5},
        {icons::zoomTool(), "Лупа", 19},
        {icons::distance(), "Калибровка линейки", 20},
    };
    for (const Tool& t : tools) {
        const QString caption = QString::fromUtf8(t.caption);
        QAction* action = toolMenu->addAction(t.icon, caption);
        action->setCheckable(true);
        group->addAction(action);
        const int mode = t.mode;
        const QIcon icon = t.icon;
        connect(action, &QAction::triggered, this, [this, toolButton, mode, icon, caption] {
            setMeasurementModeOnAllPanels(mode);
            toolButton->setIcon(icon);
            toolButton->setToolTip(caption);
        });
        toolActions.insert(mode, action);
    }
    // The panels start with the ruler by themselves.
    toolActions.value(3)->setChecked(true);
    toolButton->setMenu(toolMenu);
    bar->addWidget(toolButton);
}
