/*
 * Builds the viewer window's toolbar with its menus and keeps it working afterwards:
 * customisation, cine playback and the choice of measuring tool. build() creates the entries in
 * display order, collects the named ones, applies the user's saved arrangement and returns the bar
 * and the tool actions in `made`. Handlers ask the window for its active panel when they run, so
 * they follow a change of panel without being reconnected. Cine playback runs on one timer whose
 * interval is worked out again after each step.
 */
#include "viewer/ViewerToolbar.h"

#include "dicom/CineTiming.h"

#include "services/ToolbarCustomizeDialog.h"
#include "viewer/ToolbarCustomization.h"
#include "services/hotkeys.h"
#include "services/icons.h"
#include "services/theme.h"
#include "widgets/GridLayoutPicker.h"
#include "viewer/AnatomicalMarking.h"
#include "viewer/LaunchActions.h"
#include "viewer/PanelSync.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerPresetMenu.h"
#include "viewer/ViewerWindow.h"
#include "services/menuicons.h"
#include "widgets/toolbaroverflow.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <functional>

// The window becomes the QObject parent and so deletes this object. `launchers` may be null: the
// curved-path entries check it before use. No widget is made here; that waits for build().
ViewerToolbar::ViewerToolbar(ViewerWindow* window, ViewerLaunchers* launchers, bool portable)
    : QObject(window)
    , w(window)
    , launchers(launchers)
    , portable(portable)
{
}

// Adds a button to `toolbar`, which must be set by then. With `instant` the whole button opens the
// menu; otherwise the click stays free for an action of its own and only the arrow opens it. A
// null menu leaves a plain button that the caller can complete later. The action that addWidget()
// creates has no object name, so these buttons are not collected among the customisable actions,
// even when the button itself is given a name.
QToolButton* ViewerToolbar::addMenuButton(const QIcon& icon, const QString& tooltip, QMenu* menu, bool instant)
{
    auto* button = new QToolButton(toolbar);
    button->setIcon(icon);
    button->setToolTip(tooltip);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (menu) {
        button->setMenu(menu);
        button->setPopupMode(instant ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
    }
    toolbar->addWidget(button);
    return button;
}

// The object name is what makes an entry customisable, since build() collects actions by it, and
// it also lets other code find the action among the window's children. Without a tooltip Qt shows
// the action's text instead.
QAction* ViewerToolbar::addNamedAction(const QIcon& icon, const QString& text, const QString& objectName,
                                       const QString& tooltip)
{
    QAction* action = toolbar->addAction(icon, text);
    action->setObjectName(objectName);
    if (!tooltip.isEmpty())
        action->setToolTip(tooltip);
    return action;
}

ViewerToolbar::Built ViewerToolbar::build()
{
    QToolBar* bar = w->addToolBar(QStringLiteral("Инструменты"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const int iconSize = theme::toolbarIconSize();
    bar->setIconSize(QSize(iconSize, iconSize));
    // This branch leaves build() early, so the collection of named actions, the customisation and
    // the right-click handling below are not set up here for a portable viewer.
    if (portable) {
        buildPortable(bar); // the window offers no toolbar in this mode
        toolbaroverflow::showArrow(bar);
        return made;
    }
    // Has to be set before the first entry is added: addMenuButton() and addNamedAction() write to
    // this member, not to the local `bar`.
    toolbar = bar;
    made.bar = bar;
    QMenu* functions = buildAdditionalFunctionsMenu();

    made.backToList =
        addNamedAction(icons::studyList(), QStringLiteral("К списку исследований"), QStringLiteral("backToList"));
    addMenuButton(icons::saveExport(), QStringLiteral("Сохранить/Экспорт"), buildExportMenu(bar), true);
    bar->addSeparator();

    auto* presetMenu = new QMenu(bar);
    QToolButton* windowButton =
        addMenuButton(icons::windowLevel(), QStringLiteral("Window/Level presets"), presetMenu, false);
    // Filled once now and again before each opening, so the menu reflects the presets as they are
    // at that moment.
    w->presets()->rebuildWindowPresetMenu(presetMenu);
    connect(presetMenu, &QMenu::aboutToShow, w, [this, presetMenu] { w->presets()->rebuildWindowPresetMenu(presetMenu); });
    addMenuButton(icons::annotationsToggle(), QStringLiteral("Аннотации"), buildAnnotationMenu(bar), true);
    bar->addSeparator();

    addMenuButton(icons::rotateTransform(), QStringLiteral("Повернуть/Отразить"), buildTransformMenu(bar), true);
    addNamedAction(icons::printIcon(), QStringLiteral("Печать"), QStringLiteral("print"),
                   QStringLiteral("Печать снимков — отмеченные чекбоксом, либо автоматический отбор по "
                                  "всей серии (каждый N-й / заданное итоговое число кадров)."));
    bar->addSeparator();

    QAction* invert = addNamedAction(icons::invertColors(), QStringLiteral("Инверсия"), QStringLiteral("invert"),
                                     QStringLiteral("Инверсия чёрно-белого (негатив)"));
    invert->setCheckable(true);
    // Inverts only the panel that is active at the moment of the click; the other panels keep
    // their own setting. With no active panel just the button's check mark changes.
    connect(invert, &QAction::toggled, w, [this](bool on) {
        if (ImageViewportWidget* p = w->activePanel())
            p->setInverted(on);
    });
    bar->addSeparator();

    QAction* selectAll =
        addNamedAction(icons::selectAllToggle(), QStringLiteral("Выбрать все"), QStringLiteral("selectAll"),
                       QStringLiteral("Отметить все срезы текущей серии — повторное нажатие снимает выбор со всех"));
    connect(selectAll, &QAction::triggered, this, &ViewerToolbar::toggleSelectAll);
    bar->addSeparator();

    addNamedAction(icons::compareStudiesIcon(), QStringLiteral("Сравнить с…"), QStringLiteral("compare"),
                   QStringLiteral("Открыть другое исследование этого же пациента рядом, для сравнения"));
    // The button comes first and its menu after it, because the menu is parented to the button and
    // the tool handlers change the button's icon through `toolButton`. With no menu passed,
    // addMenuButton() sets no popup mode, so it is set here. Building the menu also fills
    // `made.tools`, which the lines below read.
    toolButton = addMenuButton(icons::distance(), QStringLiteral("Линейка"), nullptr, false);
    toolButton->setMenu(buildToolMenu(toolButton));
    toolButton->setPopupMode(QToolButton::MenuButtonPopup);
    // The sun looks like the window/level tool and users press it for one: its own click picks
    // that tool (lit while it is the tool) and its arrow keeps the presets.
    QAction* windowTool = made.tools.value(MeasureWindowLevel);
    windowButton->setCheckable(true);
    connect(windowButton, &QToolButton::clicked, windowTool, [windowButton, windowTool] {
        windowTool->trigger();
        // A click flips a checkable button by itself. If the tool is already chosen, triggering it
        // again changes nothing in the exclusive group and no toggled signal arrives, so the
        // button would go dark while its tool is still on; copying the action's state puts it
        // right.
        windowButton->setChecked(windowTool->isChecked());
    });
    // Choosing another tool unchecks this action through the exclusive group, and that signal
    // switches the button off.
    connect(windowTool, &QAction::toggled, windowButton, &QToolButton::setChecked);
    QAction* clear = addNamedAction(icons::clearAll(), QStringLiteral("Очистить измерения"),
                                    QStringLiteral("clearMeasurements"));
    connect(clear, &QAction::triggered, w, [this] { panelcalls::clearMeasurements(w->activePanel(), false); });
    bar->addSeparator();

    QToolButton* layoutButton =
        addMenuButton(icons::layoutGrid(), QStringLiteral("Раскладка панелей (перетаскиваемые границы)"), nullptr, false);
    layoutButton->setObjectName(QStringLiteral("layoutPickerButton"));
    connect(layoutButton, &QToolButton::clicked, w, [this, layoutButton] {
        // A new picker is made for each click and deletes itself when closed. The point (0,
        // height) is the button's lower left corner, so the picker opens directly beneath it.
        auto* picker = new GridLayoutPicker(layoutButton);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        connect(picker, &GridLayoutPicker::layoutChosen, w, &ViewerWindow::onGridLayoutChosen);
        picker->move(layoutButton->mapToGlobal(QPoint(0, layoutButton->height())));
        picker->show();
    });
    QAction* sync = addNamedAction(icons::syncSlices(), QStringLiteral("Синхронизация срезов"), QStringLiteral("syncSlices"));
    sync->setCheckable(true);
    connect(sync, &QAction::toggled, w, &ViewerWindow::setSyncSlices);
    // Lining a prior up with the current study belongs with scrolling them together.
    if (auto* align = w->findChild<QAction*>(QStringLiteral("alignSlices"))) {
        // Both entries are looked up by name among the window's children, so the window has to
        // create them before it calls build(). Without alignSlices the sync switch gets no menu at
        // all; without resetSliceOffset the menu holds just the one entry.
        auto* syncMenu = new QMenu(bar);
        syncMenu->addAction(align);
        if (auto* reset = w->findChild<QAction*>(QStringLiteral("resetSliceOffset")))
            syncMenu->addAction(reset);
        sync->setMenu(syncMenu);
        // Remembered because the arrow belongs to the button and not to the action:
        // applyCustomization() has to set it on whichever button shows the action at the time.
        syncAction = sync;
    }
    QToolButton* functionsButton =
        addMenuButton(icons::additionalFunctions(), QStringLiteral("Дополнительные функции"), functions, true);
    functionsButton->setObjectName(QStringLiteral("additionalFunctionsButton"));
    bar->addSeparator();

    QAction* wheel = addNamedAction(
        icons::wheelSeriesIcon(), QStringLiteral("Колесо: серии"), QStringLiteral("wheelSeries"),
        QStringLiteral("Когда включено — колесо мыши переключает серии вместо срезов (листать срезы по-прежнему можно "
                       "клавишами ↑/↓ или полосой прокрутки)"));
    wheel->setCheckable(true);
    // Unlike inversion, this goes to all panels at once, so the wheel behaves the same wherever
    // the pointer is.
    connect(wheel, &QAction::toggled, w, [this](bool on) {
        for (ImageViewportWidget* p : w->allPanels())
            panelcalls::setWheelStepsSeries(p, on);
    });
    // The cine button lands at the current end of the bar, so the place of this call decides its
    // position.
    buildCine();
    bar->addSeparator();

    addNamedAction(icons::dicomTagsIcon(), QStringLiteral("DICOM-теги"), QStringLiteral("dicomTags"),
                   QStringLiteral("Просмотреть и отредактировать все сырые DICOM-теги текущего снимка"));
    bar->addSeparator();

    QToolButton* mpr = addMenuButton(icons::mprLetters(),
                                     QStringLiteral("Построить axial/coronal/sagittal реконструкцию из серии активной панели"),
                                     buildMprMenu(bar), false);
    mpr->setObjectName(QStringLiteral("mprButton"));
    bar->addSeparator();

    QAction* calculators = addNamedAction(icons::calculatorIcon(), QStringLiteral("Расчёты"), QStringLiteral("calculators"));
    calculators->setEnabled(false); // the launchers enable it once its window can be created
    QAction* classifications =
        addNamedAction(QIcon(QStringLiteral(":/icons/classifications.png")), QStringLiteral("Классификации"),
                       QStringLiteral("classifications"),
                       QStringLiteral("RADS и другие системы отчётности: BI-RADS, LI-RADS, PI-RADS, Lung-RADS, TI-RADS, "
                                      "CAD-RADS, Bosniak и др."));
    classifications->setEnabled(false);

    // Separators and the buttons made by addMenuButton() have actions without a name and are
    // passed over. This has to come after the last named action is added, or that action would be
    // left out of the customisation.
    for (QAction* action : bar->actions())
        if (!action->objectName().isEmpty())
            customizableActions << action;

    // ---- Anatomical marking and toolbar customisation ----
    // Run after the tool's own connection, so the start dialog comes once the mode is set.
    connect(made.tools.value(MeasureVertebraLabels), &QAction::triggered, w, [this] { w->marking()->chooseVertebraLabelStart(); });
    // MS-lesion marking needs the study's MS-lesions dialog, which keeps the lesions.
    made.tools.value(MeasureMsLesions)->setEnabled(w->msLesions() != nullptr);
    toolButton->menu()->addAction(QStringLiteral("Удалить все метки позвонков"), w, [this] { w->marking()->clearVertebraLabels(); });
    applyCustomization();
    toolbaroverflow::showArrow(bar);
    // With this policy a right click on the bar emits customContextMenuRequested instead of
    // bringing up the standard menu, and the slot opens the customisation dialog.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QToolBar::customContextMenuRequested, this, &ViewerToolbar::openCustomization);
    watchButtons();
    return made;
}

// Reads the stored choice anew on each call, so callers only have to save it first. It does
// nothing until build() has set the toolbar and collected the actions.
void ViewerToolbar::applyCustomization()
{
    if (!toolbar || customizableActions.isEmpty())
        return;
    const toolbarcustomization::Choice choice = toolbarcustomization::readWithOneTimeReset();
    toolbarcustomization::apply(toolbar, customizableActions, choice.order, choice.hidden);
    // Rearranging makes new buttons: the sync switch gets its arrow back.
    if (syncAction)
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(syncAction)))
            button->setPopupMode(QToolButton::MenuButtonPopup);
}

// Makes this object the event filter of the bar's buttons. Repeating it is harmless for a button
// that survived a rearrangement, because Qt keeps one installation of the same filter per object.
// Actions without a widget are skipped.
void ViewerToolbar::watchButtons()
{
    // Disabled buttons swallow the right click before the toolbar sees it. Rearranging makes new
    // buttons, so this runs again after each customisation.
    for (QAction* action : toolbar->actions())
        if (QWidget* button = toolbar->widgetForAction(action))
            button->installEventFilter(this);
}

// Runs the dialog to its end, then rebuilds the arrangement from what is stored. The filters come
// last because they have to go onto the buttons that exist after the rearrangement.
void ViewerToolbar::openCustomization()
{
    ToolbarCustomizeDialog::openAndSave(w);
    applyCustomization();
    watchButtons();
}

// Catches a right press on a disabled button only. An enabled button passes through untouched, and
// its right click reaches the toolbar as an ordinary context menu request.
bool ViewerToolbar::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && !widget->isEnabled() && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // Queued: the press is still being delivered while the modal dialog would run.
        QTimer::singleShot(0, this, &ViewerToolbar::openCustomization);
        // The press ends here, so it cannot open the dialog a second time by another route.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QMenu* ViewerToolbar::buildExportMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* exportImages = menu->addAction(icons::exportImage(), QStringLiteral("Экспортировать изображения…"));
    exportImages->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.export")));
    menu->addSeparator();
    QAction* copyOne = menu->addAction(QStringLiteral("Копировать в буфер обмена"));
    copyOne->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.copyOne")));
    connect(copyOne, &QAction::triggered, w, [this] { copyToClipboard(w->activePanel()); });
    QAction* copyAll = menu->addAction(QStringLiteral("Копировать всё в буфер обмена"));
    copyAll->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.copyAll")));
    connect(copyAll, &QAction::triggered, w, [this] { copyToClipboard(w->panelArea()); });
    // Shortcuts of menu entries work only while the window knows the actions.
    w->addActions({exportImages, copyOne, copyAll});
    return menu;
}

// grab() draws the widget with its children as they look on screen, so the copy includes overlays
// drawn by them and has the size of the widget, not that of the stored image. Null is accepted
// because there may be no active panel.
void ViewerToolbar::copyToClipboard(QWidget* widget)
{
    if (widget)
        QApplication::clipboard()->setPixmap(widget->grab());
}

QMenu* ViewerToolbar::buildAnnotationMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* texts = menu->addAction(QStringLiteral("Данные пациента/серии на снимке"));
    texts->setCheckable(true);
    // Checked before the signal is connected, so building the menu sends nothing to the panels.
    // The reference line entry below follows the same order and takes its starting state from
    // panelSync().
    texts->setChecked(true);
    connect(texts, &QAction::toggled, w, [this](bool on) {
        for (ImageViewportWidget* p : w->allPanels())
            p->setTagsDisplayMode(on ? ImageViewportWidget::TagsShown : ImageViewportWidget::TagsHidden);
    });
    QAction* lines = menu->addAction(QStringLiteral("Референсные линии"));
    lines->setToolTip(QStringLiteral("Показывать в каждой панели линию пересечения с плоскостью среза в других панелях "
                                     "(нужны координаты ImagePositionPatient/Orientation в файлах)"));
    lines->setCheckable(true);
    lines->setChecked(w->panelSync()->referenceLinesShown());
    connect(lines, &QAction::toggled, w, &ViewerWindow::setReferenceLinesEnabled);
    return menu;
}

QMenu* ViewerToolbar::buildTransformMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // One menu entry. A null text stands for a separator, and a null shortcutId means an entry
    // without a shortcut, such as the half turn; `apply` receives a panel that is never null.
    struct Entry {
        const char* text;
        const char* shortcutId;
        std::function<void(ImageViewportWidget*)> apply;
    };
    const Entry entries[] = {
        {"Повернуть на 90° против часовой стрелки", "viewer.rotateCcw", [](ImageViewportWidget* p) { p->viewTransform()->rotate(-90); }},
        {"Повернуть на 90° по часовой стрелке", "viewer.rotateCw", [](ImageViewportWidget* p) { p->viewTransform()->rotate(90); }},
        {"Повернуть на 180°", nullptr, [](ImageViewportWidget* p) { p->viewTransform()->rotate(180); }},
        {nullptr, nullptr, {}},
        {"Отразить горизонтально", "viewer.flipH", [](ImageViewportWidget* p) { p->viewTransform()->flipHorizontal(); }},
        {"Отразить вертикально", "viewer.flipV", [](ImageViewportWidget* p) { p->viewTransform()->flipVertical(); }},
        {nullptr, nullptr, {}},
        {"Очистить преобразования", "viewer.clearTransform", [](ImageViewportWidget* p) { p->viewTransform()->clear(); }},
    };
    for (const Entry& e : entries) {
        if (!e.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(e.text));
        if (e.shortcutId) {
            action->setShortcut(hotkeys::shortcutFor(QString::fromLatin1(e.shortcutId)));
            w->addAction(action);
        }
        // Copied because `entries` is a local array that is gone by the time the action is
        // triggered; capturing `e` by reference would leave the handler with a dangling one.
        const auto apply = e.apply;
        connect(action, &QAction::triggered, w, [this, apply] {
            if (ImageViewportWidget* p = w->activePanel())
                apply(p);
        });
    }
    return menu;
}

// Clears the marks only when the whole series is marked, and otherwise marks all of it. With 5 of
// 20 slices marked the first click marks all 20, and the next finds 20 >= 20 and clears them. For
// an empty series n is 0, so the clearing branch is not taken.
void ViewerToolbar::toggleSelectAll()
{
    ImageViewportWidget* p = w->activePanel();
    if (!p)
        return;
    const qsizetype n = p->loadedInstances().size();
    const qsizetype s = p->printSelection()->selectedInstances().size();
    if (n > 0 && s >= n)
        p->printSelection()->deselectAllInSeries();
    else
        p->printSelection()->selectAllInSeries();
}

// Creates the exclusive list of mouse tools and records each action in `made.tools` under its
// mode, where build() later looks up the window/level, vertebra and lesion tools. The action group
// belongs to the window and the menu to the button. A new tool needs only a row in the table, as
// long as its mode is not used by another row: a repeated key would replace the earlier action in
// the map.
QMenu* ViewerToolbar::buildToolMenu(QToolButton* button)
{
    auto* menu = new QMenu(button);
    auto* group = new QActionGroup(w);
    group->setExclusive(true);
    struct Tool {
        QIcon icon;
        const char* caption;
        int mode;
        const char* tooltip;
    };
    const Tool tools[] = {
        {icons::pan(), "Обзор", MeasurePan, ""},
        {icons::zoomTool(), "Zoom", MeasureZoom, ""},
        {icons::windowLevel(), "Яркость (ЛКМ)", MeasureWindowLevel, ""},
        {icons::distance(), "Линейка", MeasureDistance, ""},
        {icons::angle(), "Угол", MeasureAngle, ""},
        {icons::roiEllipse(), "ROI (HU)", MeasureRoiEllipse, ""},
        {icons::freehandRoi(), "Произвольная ROI (HU)", MeasureFreehandRoi,
         "Обвести область произвольной формы от руки — расчёт HU внутри контура, как у обычной ROI"},
        {icons::cursor3D(), "3D-курсор", MeasureCursor3D,
         "Клик по снимку ставит точку, видимую на остальных панелях с другими сериями/плоскостями — удобно для "
         "сопоставления находки между сериями."},
        {icons::scrollSeriesDrag(), "Пролистывание (ЛКМ)", MeasureScrollSlices,
         "Протяжка левой кнопкой мыши вверх-вниз пролистывает срезы — то же самое, что колесо мыши, но для планшетов "
         "и мышей без колеса"},
        {icons::freehandDraw(), "Рисование", MeasureFreehandDraw,
         "Свободное рисование от руки — для обводки областей, не измерение"},
        {icons::annotationsToggle(), "Текст", MeasureText, "Клик ставит текстовую метку — сразу спросит текст"},
        {icons::arrowPointer(), "Стрелка", MeasureArrow,
         "Стрелка-указатель — как линейка, но без цифры и со стрелкой на конце"},
        {icons::polygonShape(), "Многоугольник", MeasurePolygon,
         "Клики добавляют вершины, двойной клик завершает — считает площадь и периметр"},
        {icons::smoothPolygonShape(), "Сглаженный контур", MeasureSmoothContour,
         "То же самое, но контур сглаживается и закругляется (не ломаные прямые стороны)"},
        {icons::ellipseAreaIcon(), "Эллипс (площадь)", MeasureEllipseArea,
         "Как ROI, но считает только площадь и периметр, без HU"},
        {icons::angle(), "Угол Кобба", MeasureCobb,
         "Между двумя независимыми отрезками (не общая вершина, как у обычного угла) — для оценки сколиоза и т.п."},
        {icons::zoomTool(), "Лупа", MeasureMagnifier,
         "Зажмите левую кнопку — рядом с курсором появится увеличенное окно. Колесо мыши при зажатой кнопке меняет "
         "кратность."},
        {icons::distance(), "Калибровка линейки", MeasureCalibration,
         "Проведите линию по объекту известного размера (калибровочный шар, монета) — программа спросит его реальный "
         "размер и пересчитает все измерения серии."},
        {icons::annotationsToggle(), "Метки позвонков", MeasureVertebraLabels,
         "Клики по телам позвонков подряд ставят метки C1…S1 автоматически по порядку. Метки видны на всех панелях "
         "(аксиальных, сагиттальных и т.п.), чья плоскость проходит рядом. Клик по существующей метке удаляет её."},
        {menuicons::msLesions(), "Очаги РС", MeasureMsLesions,
         "Проведите линию через очаг по его наибольшему размеру — очаг получит номер и будет виден на всех сериях "
         "исследования. Список, объёмы и критерии — в окне «Очаги рассеянного склероза»."},
    };
    for (const Tool& t : tools) {
        const QString caption = QString::fromUtf8(t.caption);
        QAction* action = menu->addAction(t.icon, caption);
        action->setCheckable(true);
        group->addAction(action);
        // An empty tooltip keeps Qt's default, the caption. The text is dereferenced without a
        // null check, so a row without a tooltip must use "" and not nullptr.
        if (*t.tooltip)
            action->setToolTip(QString::fromUtf8(t.tooltip));
        // Mode and icon are copied out of the row because the table is local to this method and
        // the handler runs long after it has returned.
        const int mode = t.mode;
        const QIcon icon = t.icon;
        // Connected to triggered, not toggled, so checking the ruler below neither sends a mode to
        // the panels nor changes the button. On a real choice the mode goes to all panels and the
        // button takes over the tool's icon and caption.
        connect(action, &QAction::triggered, w, [this, mode, icon, caption] {
            w->setMeasurementModeOnAllPanels(mode);
            toolButton->setIcon(icon);
            toolButton->setToolTip(caption);
        });
        made.tools.insert(mode, action);
    }
    // The panels start with the ruler by themselves.
    made.tools.value(MeasureDistance)->setChecked(true);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Сбросить калибровку серии"), w, [this] {
        ImageViewportWidget* p = w->activePanel();
        // A value above zero means the active panel's series has a manual calibration. Zero, or no
        // active panel, leads to the other message; both messages disappear after 4000 ms.
        if (p && panelcalls::calibrationMmPerPixel(p) > 0.0) {
            panelcalls::clearCalibration(p);
            w->statusBar()->showMessage(
                QStringLiteral("Калибровка сброшена — снова используется PixelSpacing из DICOM."), 4000);
        } else {
            w->statusBar()->showMessage(QStringLiteral("У серии в активной панели нет ручной калибровки."), 4000);
        }
    });
    QAction* quick = menu->addAction(QStringLiteral("Настроить быстрые кнопки…"), w,
                                     [this] { panelcalls::showQuickToolsConfig(w); });
    quick->setToolTip(QStringLiteral("Какие инструменты показывать кнопками на правом краю снимка"));
    // Menus do not show the tooltips of their actions unless told to, and most of the explanations
    // in the table above are given only there.
    menu->setToolTipsVisible(true);
    return menu;
}

// Sets up playback: a timer owned by the window, a checkable button that starts and stops it, and
// a speed field in the button's menu. The button's checked state is what starts or stops the
// timer, so code that wants to stop playback should uncheck the button rather than stop the timer
// alone.
void ViewerToolbar::buildCine()
{
    cineTimer = new QTimer(w);
    cineTimer->setObjectName(QStringLiteral("cineTimer"));
    connect(cineTimer, &QTimer::timeout, this, &ViewerToolbar::cineTick);
    auto* menu = new QMenu(toolbar);
    auto* row = new QWidget(menu);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(new QLabel(QStringLiteral("Скорость:"), row));
    auto* rate = new QSpinBox(row);
    rate->setRange(1, 60);
    // Set before valueChanged is connected. Otherwise the default speed would count as the user's
    // choice and the recorded frame times would not be used.
    rate->setValue(cineFramesPerSecond);
    rate->setSuffix(QStringLiteral(" кадр/сек"));
    layout->addWidget(rate);
    // A menu holds actions only, so the row with the spin box is wrapped in one, and the action
    // takes ownership of the row.
    auto* rowAction = new QWidgetAction(menu);
    rowAction->setDefaultWidget(row);
    menu->addAction(rowAction);
    QToolButton* button =
        addMenuButton(icons::cinePlayer(), QStringLiteral("Cine — автоматическое листание срезов"), menu, false);
    button->setObjectName(QStringLiteral("cineButton"));
    button->setCheckable(true);
    connect(button, &QToolButton::toggled, w, [this](bool on) {
        if (on)
            cineTimer->start(cineIntervalMs());
        else
            cineTimer->stop();
    });
    // The first change of speed sets cineRateChosen, and nothing here clears it: from then on the
    // chosen speed overrides a file's own frame times. The timer is restarted only while it runs,
    // so changing the speed does not start playback.
    connect(rate, &QSpinBox::valueChanged, w, [this](int v) {
        cineFramesPerSecond = v;
        cineRateChosen = true;
        if (cineTimer->isActive())
            cineTimer->start(cineIntervalMs());
    });
}

// Gives the delay until the next step in milliseconds. A speed the user picked comes first;
// otherwise a multi-frame file plays at its recorded pace, and whatever has no usable frame time
// falls back to the speed in the spin box.
int ViewerToolbar::cineIntervalMs()
{
    // Whole milliseconds, rounded down: 25 frames per second give 40 ms and 60 give 16 ms. The
    // lower limit of 1 guards the division.
    const int chosen = 1000 / std::max(1, cineFramesPerSecond);
    ImageViewportWidget* p = w->activePanel();
    if (cineRateChosen || !p)
        return chosen;
    const QList<db::InstanceRow>& rows = p->loadedInstances();
    // Frames of one file: a loop recorded at its own pace.
    if (rows.size() < 2 || rows.first().filePath != rows.last().filePath)
        return chosen;
    const QString path = rows.first().filePath;
    // The frame times are looked up once per path and kept, even when the result is empty, so that
    // the ticks of a running loop do not read the file again and again.
    auto found = cineTimings.find(path);
    if (found == cineTimings.end())
        found = cineTimings.insert(path, dicom::cine::frameIntervals(path, int(rows.size())));
    // The times are indexed by the frame's number in the file, not by its place in the list, so
    // the number is taken from the row. The range check below also covers a cached list shorter
    // than the series now loaded.
    const int frame = rows.value(p->currentSliceIndex()).frameIndex;
    if (found->isEmpty() || frame < 0 || frame >= found->size())
        return chosen;
    // A frame time of 33.37 ms becomes 33. One of 0.2 ms would round to 0 and make the timer fire
    // without pause, so it is raised to 1; a very long one is cut to 10 seconds.
    return std::clamp(int(std::lround(found->at(frame))), 1, 10000);
}

// Steps the active panel forward and wraps at the end: with 20 slices, index 19 gives (19 + 1) %
// 20 = 0. A series of one slice stays as it is while the timer keeps running, so playback goes on
// once a longer series or another panel becomes active.
void ViewerToolbar::cineTick()
{
    ImageViewportWidget* p = w->activePanel();
    if (!p)
        return;
    const int n = int(p->loadedInstances().size());
    if (n > 1)
        p->showSlice((p->currentSliceIndex() + 1) % n);
    // Read after the step, so the delay is that of the slice the panel now reports, which matters
    // when the frames of a loop last differently. It also picks up a change of active panel.
    cineTimer->setInterval(cineIntervalMs());
}

// Rebuilds the active panel's series in another plane within the same cell. The menu passes 1 for
// sagittal, 2 for coronal and 3 for axial; an empty panel gets a message instead of a
// reconstruction.
void ViewerToolbar::showPlane(int plane)
{
    ImageViewportWidget* p = w->activePanel();
    if (!p || p->loadedInstances().isEmpty()) {
        QMessageBox::information(w, QStringLiteral("Реконструкция"), QStringLiteral("В активной панели нет загруженной серии."));
        return;
    }
    panelcalls::showReconstruction(p, plane);
}

// Sets the mode on the active panel alone, whereas the tool menu sets it on all panels. The tool
// menu's check mark and button icon are not updated here.
void ViewerToolbar::setActivePanelMode(int mode)
{
    panelcalls::setMeasurementMode(w->activePanel(), mode);
}

// Offers three kinds of reconstruction: separate 3D windows, flat planes shown in the active cell,
// and views along a path the user marks in the image. The two window entries start disabled, while
// the others are ready at once and find out on use whether a panel is active.
QMenu* ViewerToolbar::buildMprMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    // Disabled until the launchers find a factory for the window.
    QAction* mpr = menu->addAction(icons::mprLetters(), QStringLiteral("3D МногоПлоскостная Реконструкция"));
    mpr->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.mprWindow")));
    // A shortcut of an action that lives only in a closed menu never fires: the window holds it too.
    w->addAction(mpr);
    mpr->setEnabled(false);
    menu->addAction(menuicons::volume3d(), QStringLiteral("3D VRT — объёмный рендеринг"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(menuicons::planeCoronal(), QStringLiteral("Корональная (Фронтальная) — в этой ячейке"), w,
                    [this] { showPlane(2); });
    menu->addAction(menuicons::planeSagittal(), QStringLiteral("Сагиттальная — в этой ячейке"), w, [this] { showPlane(1); });
    menu->addAction(menuicons::planeAxial(), QStringLiteral("Аксиальная (Трансверзальная) — в этой ячейке"), w,
                    [this] { showPlane(3); });
    menu->addAction(menuicons::originalSlices(), QStringLiteral("Исходные срезы (отменить реконструкцию)"), w,
                    [this] { panelcalls::showOriginalSeries(w->activePanel()); });
    menu->addSeparator();
    // Which window the finished path opens; the auto-track keeps a panoramic choice (its own
    // seed opens the vessel analysis whatever this says).
    enum Presentation { Curved, Vessel, Panoramic, VesselUnlessPanoramic };
    // One way to start a path. `mode` decides what clicks in the panel do and `presentation` which
    // window shows the result: the first three entries share the same clicking mode and differ
    // only in the window.
    struct Curve {
        const char* text;
        const char* tooltip;
        Presentation presentation;
        int mode;
    };
    const Curve curves[] = {
        {"Криволинейный MPR — по точкам",
         "Кликами отметьте ход сосуда в активной панели (можно листать срезы между кликами — точки запоминаются в 3D) — "
         "двойной клик строит развёрнутую реконструкцию вдоль кривой в отдельном окне",
         Curved, MeasureCurvedMprPath},
        {"Сосудистый анализ",
         "То же самое, что «Криволинейный MPR — по точкам», но с дополнительной боковой панелью увеличенных "
         "перпендикулярных срезов сосуда (±1 см от текущей позиции, шаг 1 мм).",
         Vessel, MeasureCurvedMprPath},
        {"Ортопантомограмма",
         "Панорамная реконструкция зубной дуги (кликами обведите дугу на аксиальном срезе, двойной клик завершает) — "
         "приближение через криволинейный MPR (MIP по толщине), НЕ замена диагностического ОПТГ.",
         Panoramic, MeasureCurvedMprPath},
        {"Автоматически по ходу сосуда",
         "Кликните внутри просвета контрастированного сосуда. Программа сама определит направление сосуда и попробует "
         "проследить его центральную линию в обе стороны. Результат нужно проверить: алгоритм эвристический и может "
         "остановиться раньше времени на слабом контрасте или развилке (тогда останавливается безопасно, с понятным "
         "сообщением, а не сворачивает в произвольную ветку) — точки после построения можно скорректировать вручную.",
         VesselUnlessPanoramic, MeasureVesselSeed},
    };
    for (const Curve& c : curves) {
        QAction* action = menu->addAction(icons::curvedMpr(), QString::fromUtf8(c.text));
        action->setToolTip(QString::fromUtf8(c.tooltip));
        // The handler keeps its own copy of the row, since the table is local. The text pointers
        // inside remain valid because they point to string literals.
        const Curve curve = c;
        // The presentation is stored before the mode is switched on, so it is already in place
        // when the user finishes a path. Without launchers only the mode is set.
        connect(action, &QAction::triggered, w, [this, curve] {
            if (launchers) {
                switch (curve.presentation) {
                case Curved: launchers->setCurvedPathPresentation(launch::CurvedMpr); break;
                case Vessel: launchers->setCurvedPathPresentation(launch::VesselAnalysis); break;
                case Panoramic: launchers->setCurvedPathPresentation(launch::Panoramic); break;
                // After the panoramic entry, choosing automatic tracking leaves Panoramic in
                // place; after the plain curved entry it changes CurvedMpr to VesselAnalysis.
                case VesselUnlessPanoramic:
                    if (launchers->curvedPathPresentation() != launch::Panoramic)
                        launchers->setCurvedPathPresentation(launch::VesselAnalysis);
                    break;
                }
            }
            setActivePanelMode(curve.mode);
        });
    }
    return menu;
}
