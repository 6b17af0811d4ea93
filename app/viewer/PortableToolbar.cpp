// The reduced toolbar of a viewer started from a study carried with the program: window/level
// presets and seven tools, nothing that needs the archive's other windows.
#include "services/icons.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerToolbar.h"
#include "viewer/ViewerWindow.h"
#include "services/WindowPreset.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

void ViewerToolbar::buildPortable(QToolBar* bar)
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
        presetMenu->addAction(preset.name, w, [this, window] {
            if (ImageViewportWidget* p = w->activePanel())
                p->setWindowPreset(window);
        });
    }
    presetButton->setMenu(presetMenu);
    bar->addWidget(presetButton);
    bar->addSeparator();

    auto* group = new QActionGroup(w);
    group->setExclusive(true);
    auto* toolsButton = new QToolButton(bar);
    toolsButton->setPopupMode(QToolButton::MenuButtonPopup);
    toolsButton->setIcon(icons::distance());
    toolsButton->setToolTip(QStringLiteral("Линейка"));
    auto* toolMenu = new QMenu(toolsButton);
    struct Tool {
        QIcon icon;
        const char* caption;
        int mode;
    };
    const Tool tools[] = {
        {icons::pan(), "Обзор", MeasurePan},
        {icons::zoomTool(), "Zoom", MeasureZoom},
        {icons::windowLevel(), "Яркость (ЛКМ)", MeasureWindowLevel},
        {icons::distance(), "Линейка", MeasureDistance},
        {icons::roiEllipse(), "ROI (HU)", MeasureRoiEllipse},
        {icons::zoomTool(), "Лупа", MeasureMagnifier},
        {icons::distance(), "Калибровка линейки", MeasureCalibration},
    };
    for (const Tool& t : tools) {
        const QString caption = QString::fromUtf8(t.caption);
        QAction* action = toolMenu->addAction(t.icon, caption);
        action->setCheckable(true);
        group->addAction(action);
        const int mode = t.mode;
        const QIcon icon = t.icon;
        connect(action, &QAction::triggered, w, [this, toolsButton, mode, icon, caption] {
            w->setMeasurementModeOnAllPanels(mode);
            toolsButton->setIcon(icon);
            toolsButton->setToolTip(caption);
        });
        made.tools.insert(mode, action);
    }
    // The panels start with the ruler by themselves.
    made.tools.value(MeasureDistance)->setChecked(true);
    toolsButton->setMenu(toolMenu);
    bar->addWidget(toolsButton);
}
