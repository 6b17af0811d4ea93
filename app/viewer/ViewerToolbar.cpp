#include "viewer/ViewerToolbar.h"

#include "services/ToolbarCustomizeDialog.h"
#include "services/hotkeys.h"
#include "services/icons.h"
#include "services/theme.h"
#include "widgets/GridLayoutPicker.h"
#include "viewer/LaunchActions.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerWindow.h"
#include "widgets/menuicons.h"
#include "viewport/ImageViewportWidget.h"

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
#include <functional>

ViewerToolbar::ViewerToolbar(ViewerWindow* window)
    : QObject(window)
    , w(window)
{
}

QToolButton* ViewerToolbar::addMenuButton(const QIcon& icon, const QString& tooltip, QMenu* menu, bool instant)
{
    auto* button = new QToolButton(w->toolbar);
    button->setIcon(icon);
    button->setToolTip(tooltip);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (menu) {
        button->setMenu(menu);
        button->setPopupMode(instant ? QToolButton::InstantPopup : QToolButton::MenuButtonPopup);
    }
    w->toolbar->addWidget(button);
    return button;
}

QAction* ViewerToolbar::addNamedAction(const QIcon& icon, const QString& text, const QString& objectName,
                                       const QString& tooltip)
{
    QAction* action = w->toolbar->addAction(icon, text);
    action->setObjectName(objectName);
    if (!tooltip.isEmpty())
        action->setToolTip(tooltip);
    return action;
}

void ViewerToolbar::setupToolbar()
{
    QToolBar* bar = w->addToolBar(QStringLiteral("Инструменты"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const int iconSize = theme::toolbarIconSize();
    bar->setIconSize(QSize(iconSize, iconSize));
    if (w->portable) {
        w->setupPortableToolbar(bar); // the window keeps no toolbar member in this mode
        return;
    }
    w->toolbar = bar;
    QMenu* functions = buildAdditionalFunctionsMenu();

    QAction* back = addNamedAction(icons::studyList(), QStringLiteral("К списку исследований"), QStringLiteral("backToList"));
    connect(back, &QAction::triggered, w, [this] {
        if (w->backToList)
            w->backToList(w);
    });
    addMenuButton(icons::saveExport(), QStringLiteral("Сохранить/Экспорт"), buildExportMenu(bar), true);
    bar->addSeparator();

    auto* presetMenu = new QMenu(bar);
    addMenuButton(icons::windowLevel(), QStringLiteral("Window/Level presets"), presetMenu, true);
    w->rebuildWindowPresetMenu(presetMenu);
    connect(presetMenu, &QMenu::aboutToShow, w, [this, presetMenu] { w->rebuildWindowPresetMenu(presetMenu); });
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
    toolButton = addMenuButton(icons::distance(), QStringLiteral("Линейка"), nullptr, false);
    toolButton->setMenu(buildToolMenu(toolButton));
    toolButton->setPopupMode(QToolButton::MenuButtonPopup);
    QAction* clear = addNamedAction(icons::clearAll(), QStringLiteral("Очистить измерения"),
                                    QStringLiteral("clearMeasurements"));
    connect(clear, &QAction::triggered, w, [this] { panelcalls::clearMeasurements(w->activePanel(), false); });
    bar->addSeparator();

    QToolButton* layoutButton =
        addMenuButton(icons::layoutGrid(), QStringLiteral("Раскладка панелей (перетаскиваемые границы)"), nullptr, false);
    layoutButton->setObjectName(QStringLiteral("layoutPickerButton"));
    connect(layoutButton, &QToolButton::clicked, w, [this, layoutButton] {
        auto* picker = new GridLayoutPicker(layoutButton);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        connect(picker, &GridLayoutPicker::layoutChosen, w, &ViewerWindow::onGridLayoutChosen);
        picker->move(layoutButton->mapToGlobal(QPoint(0, layoutButton->height())));
        picker->show();
    });
    QAction* sync = addNamedAction(icons::syncSlices(), QStringLiteral("Синхронизация срезов"), QStringLiteral("syncSlices"));
    sync->setCheckable(true);
    connect(sync, &QAction::toggled, w, &ViewerWindow::setSyncSlices);
    QToolButton* functionsButton =
        addMenuButton(icons::additionalFunctions(), QStringLiteral("Дополнительные функции"), functions, true);
    functionsButton->setObjectName(QStringLiteral("additionalFunctionsButton"));
    bar->addSeparator();

    QAction* wheel = addNamedAction(
        icons::wheelSeriesIcon(), QStringLiteral("Колесо: серии"), QStringLiteral("wheelSeries"),
        QStringLiteral("Когда включено — колесо мыши переключает серии вместо срезов (листать срезы по-прежнему можно "
                       "клавишами ↑/↓ или полосой прокрутки)"));
    wheel->setCheckable(true);
    connect(wheel, &QAction::toggled, w, [this](bool on) {
        for (ImageViewportWidget* p : w->panels)
            panelcalls::setWheelStepsSeries(p, on);
    });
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

    for (QAction* action : bar->actions())
        if (!action->objectName().isEmpty())
            w->customizableActions << action;

    // Entries that open windows, builds, comparison and printing: wired, and enabled when their
    // window can be created.
    w->launchers = new ViewerLaunchers(w);
    w->launchers->wire();
    // ---- Anatomical marking and toolbar customisation ----
    // Run after the tool's own connection, so the start dialog comes once the mode is set.
    connect(w->toolActions.value(21), &QAction::triggered, w, [this] { w->chooseVertebraLabelStart(); });
    // MS-lesion marking needs the MS-lesions dialog, which is not built yet.
    w->toolActions.value(22)->setEnabled(false);
    toolButton->menu()->addAction(QStringLiteral("Удалить все метки позвонков"), w, [this] { w->clearVertebraLabels(); });
    w->applyToolbarCustomization();
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QToolBar::customContextMenuRequested, this, &ViewerToolbar::openCustomization);
    watchButtons();
}

void ViewerToolbar::watchButtons()
{
    // Disabled buttons swallow the right click before the toolbar sees it. Rearranging makes new
    // buttons, so this runs again after each customisation.
    for (QAction* action : w->toolbar->actions())
        if (QWidget* button = w->toolbar->widgetForAction(action))
            button->installEventFilter(this);
}

void ViewerToolbar::openCustomization()
{
    ToolbarCustomizeDialog::openAndSave(w);
    w->applyToolbarCustomization();
    watchButtons();
}

bool ViewerToolbar::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && !widget->isEnabled() && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // Queued: the press is still being delivered while the modal dialog would run.
        QTimer::singleShot(0, this, &ViewerToolbar::openCustomization);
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
    connect(copyAll, &QAction::triggered, w, [this] { copyToClipboard(w->panelContainer); });
    // Shortcuts of menu entries work only while the window knows the actions.
    w->addActions({exportImages, copyOne, copyAll});
    return menu;
}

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
    texts->setChecked(true);
    connect(texts, &QAction::toggled, w, [this](bool on) {
        for (ImageViewportWidget* p : w->panels)
            p->setTagsDisplayMode(on ? ImageViewportWidget::TagsShown : ImageViewportWidget::TagsHidden);
    });
    QAction* lines = menu->addAction(QStringLiteral("Референсные линии"));
    lines->setToolTip(QStringLiteral("Показывать в каждой панели линию пересечения с плоскостью среза в других панелях "
                                     "(нужны координаты ImagePositionPatient/Orientation в файлах)"));
    lines->setCheckable(true);
    lines->setChecked(w->referenceLinesEnabled);
    connect(lines, &QAction::toggled, w, &ViewerWindow::setReferenceLinesEnabled);
    return menu;
}

QMenu* ViewerToolbar::buildTransformMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    struct Entry {
        const char* text;
        const char* shortcutId;
        std::function<void(ImageViewportWidget*)> apply;
    };
    const Entry entries[] = {
        {"Повернуть на 90° против часовой стрелки", "viewer.rotateCcw", [](ImageViewportWidget* p) { p->rotateView(-90); }},
        {"Повернуть на 90° по часовой стрелке", "viewer.rotateCw", [](ImageViewportWidget* p) { p->rotateView(90); }},
        {"Повернуть на 180°", nullptr, [](ImageViewportWidget* p) { p->rotateView(180); }},
        {nullptr, nullptr, {}},
        {"Отразить горизонтально", "viewer.flipH", [](ImageViewportWidget* p) { p->flipViewHorizontal(); }},
        {"Отразить вертикально", "viewer.flipV", [](ImageViewportWidget* p) { p->flipViewVertical(); }},
        {nullptr, nullptr, {}},
        {"Очистить преобразования", "viewer.clearTransform", [](ImageViewportWidget* p) { p->clearViewTransform(); }},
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
        const auto apply = e.apply;
        connect(action, &QAction::triggered, w, [this, apply] {
            if (ImageViewportWidget* p = w->activePanel())
                apply(p);
        });
    }
    return menu;
}

void ViewerToolbar::toggleSelectAll()
{
    ImageViewportWidget* p = w->activePanel();
    if (!p)
        return;
    const qsizetype n = p->loadedInstances().size();
    const qsizetype s = p->selectedInstances().size();
    if (n > 0 && s >= n)
        p->deselectAllInSeries();
    else
        p->selectAllInSeries();
}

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
        {icons::pan(), "Обзор", 0, ""},
        {icons::zoomTool(), "Zoom", 1, ""},
        {icons::windowLevel(), "Яркость (ЛКМ)", 2, ""},
        {icons::distance(), "Линейка", 3, ""},
        {icons::angle(), "Угол", 4, ""},
        {icons::roiEllipse(), "ROI (HU)", 5, ""},
        {icons::freehandRoi(), "Произвольная ROI (HU)", 8,
         "Обвести область произвольной формы от руки — расчёт HU внутри контура, как у обычной ROI"},
        {icons::cursor3D(), "3D-курсор", 6,
         "Клик по снимку ставит точку, видимую на остальных панелях с другими сериями/плоскостями — удобно для "
         "сопоставления находки между сериями."},
        {icons::scrollSeriesDrag(), "Пролистывание (ЛКМ)", 15,
         "Протяжка левой кнопкой мыши вверх-вниз пролистывает срезы — то же самое, что колесо мыши, но для планшетов "
         "и мышей без колеса"},
        {icons::freehandDraw(), "Рисование", 7, "Свободное рисование от руки — для обводки областей, не измерение"},
        {icons::annotationsToggle(), "Текст", 9, "Клик ставит текстовую метку — сразу спросит текст"},
        {icons::arrowPointer(), "Стрелка", 10, "Стрелка-указатель — как линейка, но без цифры и со стрелкой на конце"},
        {icons::polygonShape(), "Многоугольник", 11,
         "Клики добавляют вершины, двойной клик завершает — считает площадь и периметр"},
        {icons::smoothPolygonShape(), "Сглаженный контур", 12,
         "То же самое, но контур сглаживается и закругляется (не ломаные прямые стороны)"},
        {icons::ellipseAreaIcon(), "Эллипс (площадь)", 13, "Как ROI, но считает только площадь и периметр, без HU"},
        {icons::angle(), "Угол Кобба", 14,
         "Между двумя независимыми отрезками (не общая вершина, как у обычного угла) — для оценки сколиоза и т.п."},
        {icons::zoomTool(), "Лупа", 19,
         "Зажмите левую кнопку — рядом с курсором появится увеличенное окно. Колесо мыши при зажатой кнопке меняет "
         "кратность."},
        {icons::distance(), "Калибровка линейки", 20,
         "Проведите линию по объекту известного размера (калибровочный шар, монета) — программа спросит его реальный "
         "размер и пересчитает все измерения серии."},
        {icons::annotationsToggle(), "Метки позвонков", 21,
         "Клики по телам позвонков подряд ставят метки C1…S1 автоматически по порядку. Метки видны на всех панелях "
         "(аксиальных, сагиттальных и т.п.), чья плоскость проходит рядом. Клик по существующей метке удаляет её."},
        {menuicons::msLesions(), "Очаги РС", 22,
         "Проведите линию через очаг по его наибольшему размеру — очаг получит номер и будет виден на всех сериях "
         "исследования. Список, объёмы и критерии — в окне «Очаги рассеянного склероза»."},
    };
    for (const Tool& t : tools) {
        const QString caption = QString::fromUtf8(t.caption);
        QAction* action = menu->addAction(t.icon, caption);
        action->setCheckable(true);
        group->addAction(action);
        if (*t.tooltip)
            action->setToolTip(QString::fromUtf8(t.tooltip));
        const int mode = t.mode;
        const QIcon icon = t.icon;
        connect(action, &QAction::triggered, w, [this, mode, icon, caption] {
            w->setMeasurementModeOnAllPanels(mode);
            toolButton->setIcon(icon);
            toolButton->setToolTip(caption);
        });
        w->toolActions.insert(mode, action);
    }
    // The panels start with the ruler by themselves.
    w->toolActions.value(3)->setChecked(true);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Сбросить калибровку серии"), w, [this] {
        ImageViewportWidget* p = w->activePanel();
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
    menu->setToolTipsVisible(true);
    return menu;
}

void ViewerToolbar::buildCine()
{
    w->cineTimer = new QTimer(w);
    connect(w->cineTimer, &QTimer::timeout, this, &ViewerToolbar::cineTick);
    auto* menu = new QMenu(w->toolbar);
    auto* row = new QWidget(menu);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(new QLabel(QStringLiteral("Скорость:"), row));
    auto* rate = new QSpinBox(row);
    rate->setRange(1, 60);
    rate->setValue(w->cineFramesPerSecond);
    rate->setSuffix(QStringLiteral(" кадр/сек"));
    layout->addWidget(rate);
    auto* rowAction = new QWidgetAction(menu);
    rowAction->setDefaultWidget(row);
    menu->addAction(rowAction);
    QToolButton* button =
        addMenuButton(icons::cinePlayer(), QStringLiteral("Cine — автоматическое листание срезов"), menu, false);
    button->setObjectName(QStringLiteral("cineButton"));
    button->setCheckable(true);
    connect(button, &QToolButton::toggled, w, [this](bool on) {
        if (on)
            w->cineTimer->start(1000 / std::max(1, w->cineFramesPerSecond));
        else
            w->cineTimer->stop();
    });
    connect(rate, &QSpinBox::valueChanged, w, [this](int v) {
        w->cineFramesPerSecond = v;
        if (w->cineTimer->isActive())
            w->cineTimer->start(1000 / std::max(1, v));
    });
}

void ViewerToolbar::cineTick()
{
    ImageViewportWidget* p = w->activePanel();
    if (!p)
        return;
    const int n = int(p->loadedInstances().size());
    if (n > 1)
        p->showSlice((p->currentSliceIndex() + 1) % n);
}

void ViewerToolbar::showPlane(int plane)
{
    ImageViewportWidget* p = w->activePanel();
    if (!p || p->loadedInstances().isEmpty()) {
        QMessageBox::information(w, QStringLiteral("Реконструкция"), QStringLiteral("В активной панели нет загруженной серии."));
        return;
    }
    panelcalls::showReconstruction(p, plane);
}

void ViewerToolbar::setActivePanelMode(int mode)
{
    panelcalls::setMeasurementMode(w->activePanel(), mode);
}

QMenu* ViewerToolbar::buildMprMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    // Disabled until the launchers find a factory for the window.
    QAction* mpr = menu->addAction(icons::mprLetters(), QStringLiteral("3D МногоПлоскостная Реконструкция"));
    mpr->setShortcut(hotkeys::shortcutFor(QStringLiteral("viewer.mprWindow")));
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
    struct Curve {
        const char* text;
        const char* tooltip;
        int vessel; // -1 unchanged
        int panoramic;
        int mode;
    };
    const Curve curves[] = {
        {"Криволинейный MPR — по точкам",
         "Кликами отметьте ход сосуда в активной панели (можно листать срезы между кликами — точки запоминаются в 3D) — "
         "двойной клик строит развёрнутую реконструкцию вдоль кривой в отдельном окне",
         0, 0, 16},
        {"Сосудистый анализ",
         "То же самое, что «Криволинейный MPR — по точкам», но с дополнительной боковой панелью увеличенных "
         "перпендикулярных срезов сосуда (±1 см от текущей позиции, шаг 1 мм).",
         1, 0, 16},
        {"Ортопантомограмма",
         "Панорамная реконструкция зубной дуги (кликами обведите дугу на аксиальном срезе, двойной клик завершает) — "
         "приближение через криволинейный MPR (MIP по толщине), НЕ замена диагностического ОПТГ.",
         0, 1, 16},
        {"Автоматически по ходу сосуда",
         "Кликните внутри просвета контрастированного сосуда. Программа сама определит направление сосуда и попробует "
         "проследить его центральную линию в обе стороны. Результат нужно проверить: алгоритм эвристический и может "
         "остановиться раньше времени на слабом контрасте или развилке (тогда останавливается безопасно, с понятным "
         "сообщением, а не сворачивает в произвольную ветку) — точки после построения можно скорректировать вручную.",
         1, -1, 17},
    };
    for (const Curve& c : curves) {
        QAction* action = menu->addAction(icons::curvedMpr(), QString::fromUtf8(c.text));
        action->setToolTip(QString::fromUtf8(c.tooltip));
        const Curve curve = c;
        connect(action, &QAction::triggered, w, [this, curve] {
            w->vesselAnalysisRequested = curve.vessel == 1;
            if (curve.panoramic >= 0)
                w->panoramicRequested = curve.panoramic == 1;
            setActivePanelMode(curve.mode);
        });
    }
    return menu;
}
