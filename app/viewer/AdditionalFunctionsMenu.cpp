// The additional-functions menu of the viewer toolbar; its switches are kept by WindowFunctions.
#include "services/BugReportDialog.h"
#include "services/icons.h"
#include "viewer/AnatomicalMarking.h"
#include "viewer/HangingProtocolApply.h"
#include "viewer/LaunchActions.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerProtocolDraft.h"
#include "viewer/ViewerToolbar.h"
#include "viewer/ViewerWindow.h"
#include "viewport/MeasurementMode.h"
#include "services/menuicons.h"

#include <QAction>
#include <QMenu>

// Leaves a tool mode by returning to MeasurePan. Triggering the toolbar's own action is preferred,
// so that its handlers run as for a click; allPanels matters only when the toolbar has no such
// action and the mode is set directly.
void ViewerToolbar::toOverview(bool allPanels)
{
    if (QAction* overview = made.tools.value(MeasurePan))
        overview->trigger();
    else if (allPanels)
        w->setMeasurementModeOnAllPanels(MeasurePan);
    else
        panelcalls::setMeasurementMode(w->activePanel(), MeasurePan);
}

// Creates the menu as a child of the window and, along the way, stores two of its actions in made.
// The callbacks look up the active panel, the tools and the launchers when they run, not now, so
// they follow a change of panel and accept tools added later. Entries that can be switched off are
// registered with a test for "on" and a step that turns them off.
QMenu* ViewerToolbar::buildAdditionalFunctionsMenu()
{
    auto* menu = new QMenu(w);
    menu->setToolTipsVisible(true);
    // The state behind the checks depends on the active panel and can change while the menu is
    // closed, so it is refreshed just before the menu is shown.
    connect(menu, &QMenu::aboutToShow, w, [this] { w->windowFunctions()->refreshFunctionChecks(); });
    // The texts are UTF-8 literals and are converted here, once for the label and once for the
    // tooltip.
    const auto add = [menu](const QIcon& icon, const char* text, const char* tooltip) {
        QAction* action = menu->addAction(icon, QString::fromUtf8(text));
        action->setToolTip(QString::fromUtf8(tooltip));
        return action;
    };

    // Fusion and curtain need the viewer's background builds, which are not in place yet; until then
    // the entries wait, disabled, with their switches registered.
    QAction* fusion = add(icons::fusion(), "Fusion",
                          "Наложить другую серию этого исследования цветным полупрозрачным слоем поверх текущей "
                          "(например ПЭТ поверх КТ) — по физическому положению срезов.\nПовторное нажатие при уже "
                          "активном наложении — снимает его.");
    // The test and the switch-off both act on the panel active at that moment: an overlay on
    // another panel neither ticks this entry nor is removed by it.
    w->windowFunctions()->registerToggleFunction(
        fusion, [this] { return panelcalls::hasFusionVolume(w->activePanel()); },
        [this] { panelcalls::clearFusionOverlay(w->activePanel()); });
    QAction* curtain = add(menuicons::curtain(), "Шторка (сравнение фаз/серий)",
                           "Справа от вертикального разделителя показывается другая серия этого исследования "
                           "(например, артериальная фаза рядом с нативной), сопоставленная по положению среза. "
                           "Разделитель тянется мышью при любом инструменте. Повторный выбор при активной шторке — "
                           "выключает её.");
    // Same pattern as for the fusion entry, with the curtain's own volume as the sign that it is
    // on.
    w->windowFunctions()->registerToggleFunction(
        curtain, [this] { return panelcalls::hasCurtainVolume(w->activePanel()); },
        [this] { panelcalls::clearCurtainOverlay(w->activePanel()); });

    // The PET's rotating MIP: a window of its own, enabled when the launchers have its factory.
    QAction* petMip = add(icons::rotateAxes3D(), "MIP ПЭТ (вращение)",
                          "Вращающаяся проекция максимальной интенсивности ПЭТ (инвертированная шкала: очаги тёмные), "
                          "в SUV. Щелчок по MIP переводит все панели к самому горячему вокселу на этом луче; "
                          "перетаскивание поворачивает вручную, пробел — пауза.\nБерётся ПЭТ активной панели, иначе "
                          "первая серия ПЭТ исследования.");
    petMip->setEnabled(false);

    // A row for entries that differ only in icon and texts. keep is the address of a member that
    // is to receive the created action, or null when the action need not be found again through
    // made.
    struct AnalysisEntry {
        QIcon icon;
        const char* text;
        const char* tooltip;
        QAction** keep;
    };
    const AnalysisEntry analysis[] = {
        {icons::dceCurve(), "Динамика накопления контраста (DCE)",
         "Построить кривую накопления контраста по ROI для динамической серии (несколько временных фаз одного и того "
         "же среза).\nНедоступно, если в активной панели не динамическая серия.",
         &made.dce},
        {icons::fusion(), "Субтракция КТ-ангиографии",
         "Вычесть нативную (бесконтрастную) фазу из постконтрастной и показать разностный объём в 3D VRT — остаются в "
         "основном контрастированные сосуды.\nНедоступно, если в исследовании нет двух КТ-серий одной системы координат.",
         &made.subtraction},
        {icons::roiEllipse(), "Узел в лёгком",
         "Автоматический замер узла в лёгком: обведите его ROI-эллипсом — диаметр, оценочный объём и категория "
         "Lung-RADS посчитаются сами (только солидные узлы, v1).",
         nullptr},
        {menuicons::stitching(), "Склейка длинных снимков",
         "Склеивает несколько рентгеновских снимков (ноги, позвоночник по частям) в одно длинное изображение с "
         "автоматическим подбором перекрытия.",
         nullptr},
        {menuicons::cardiacMri(), "Кардио-МРТ (SAX)",
         "Анализ функции ЛЖ по короткоаксиальному cine-стеку: отметьте фазы ED/ES, обведите эндокард/эпикард — "
         "объём/ФВ/масса миокарда посчитаются автоматически. Ищет SAX cine-стек во всём исследовании — необязательно "
         "открывать нужную серию заранее.",
         nullptr},
        {menuicons::coronaryCalcium(), "Индекс коронарного кальция (Agatston)",
         "Обведите каждый кальцинированный очаг на нативной РКТ (эллипс или контур), укажите артерию — индекс Agatston "
         "и категория риска посчитаются автоматически по площади и плотности очагов (≥130 HU).",
         nullptr},
        {menuicons::hematoma(), "Объём гематомы (планиметрия)",
         "Грубо обведите гематому на срезах нативной КТ — программа сама найдёт кровь по плотности, подсветит её и "
         "посчитает объём в мл (точнее формулы ABC/2, которая приводится для сравнения).",
         nullptr},
    };
    // Present and disabled until the launchers find a factory for the window.
    for (const AnalysisEntry& e : analysis) {
        QAction* action = add(e.icon, e.text, e.tooltip);
        // Registered without a test or a switch-off step, unlike the toggle entries: these
        // functions are not tied to a state of the panel here.
        w->windowFunctions()->registerWindowFunction(action);
        action->setEnabled(false);
        // The two rows with an address fill made.dce and made.subtraction; those members are not
        // set before this loop has reached their rows.
        if (e.keep)
            *e.keep = action;
    }

    QAction* ms = add(menuicons::msLesions(), "Очаги рассеянного склероза",
                      "Проведите линию через очаг по его наибольшему размеру — очаг получит номер и будет виден на всех "
                      "сериях исследования (FLAIR, T2, T1 с контрастом), чтобы не посчитать его дважды. Объёмы, "
                      "локализация и критерии МакДональда — в списке очагов.");
    // The entry counts as on while the active panel is in the lesion mode. Switching off passes
    // true, so that without an overview action the mode is left on all panels and not just on the
    // active one.
    w->windowFunctions()->registerToggleFunction(
        ms, [this] { return panelcalls::measurementMode(w->activePanel()) == MeasureMsLesions; },
        [this] { toOverview(true); });
    connect(ms, &QAction::triggered, w, [this, ms] {
        // A click on an entry that is already on ends here; going further would start the tool
        // again right after it was switched off.
        if (w->windowFunctions()->toggleOffWindowFunction(ms))
            return;
        // The mode is entered through the toolbar's tool action. When the toolbar has none, the
        // click has no effect.
        if (QAction* tool = made.tools.value(MeasureMsLesions))
            tool->trigger();
    });
    ms->setEnabled(w->msLesions() != nullptr); // the MS-lesions dialog keeps the lesions

    QAction* liver = add(menuicons::liverSegments(), "Сегменты печени (схема по Куино)",
                         "На аксиальном срезе на уровне впадения печёночных вен кликните по нижней полой вене, затем по "
                         "правой, средней и левой печёночным венам; затем — по бифуркации воротной вены на её уровне. "
                         "Границы и номера сегментов будут показаны на всех аксиальных срезах.");
    // The scheme's state is kept by the marking object, not by the panel's measurement mode, so
    // the test asks that object. The switch-off step is the same toggle call that switches the
    // scheme on.
    w->windowFunctions()->registerToggleFunction(liver, [this] { return w->marking()->liverSchemeActive(); }, [this] { w->marking()->toggleLiverScheme(); });
    connect(liver, &QAction::triggered, w, [this, liver] {
        // Only one toggle may happen per click: the call is made here just when the registered
        // switch-off did not handle it, since two toggles in a row would cancel each other.
        if (!w->windowFunctions()->toggleOffWindowFunction(liver))
            w->marking()->toggleLiverScheme();
    });

    // Uses the same row type, but the loop below does not look at keep. A row added here with an
    // address would not have its action stored.
    const AnalysisEntry moreAnalysis[] = {
        {menuicons::phaseTable(), "Таблица HU по фазам контрастирования",
         "Поставьте ROI на одной фазе — программа сама перенесёт его на остальные фазы исследования и посчитает "
         "плотности, прирост контрастирования и вымывание.",
         nullptr},
        {menuicons::kidneyStone(), "Анализ конкрементов (почки/мочеточник)",
         "Грубо обведите камень на нативной КТ — программа сама найдёт его по плотности и посчитает размеры, объём, "
         "среднюю/максимальную плотность, расстояние кожа–камень и прогноз дистанционной литотрипсии.",
         nullptr},
    };
    for (const AnalysisEntry& e : moreAnalysis) {
        QAction* action = add(e.icon, e.text, e.tooltip);
        w->windowFunctions()->registerWindowFunction(action);
        action->setEnabled(false);
    }

    QAction* endoscopy = add(
        menuicons::endoscopy(), "Виртуальная эндоскопия/колоноскопия",
        "Один клик ВНУТРИ воздушного просвета (толстая кишка/бронх) в активной панели — путь камеры строится "
        "автоматически по ходу просвета, без ручной расстановки точек. Только GPU (OpenGL 3.3).\nТочность пути "
        "гарантирована для аксиальных серий, для сагиттальных/корональных — приближённая (окно предупредит явно). На "
        "ветвлениях (бронхиальное дерево) путь идёт только в одну ветвь — кликните заново после развилки, чтобы "
        "продолжить в нужную сторону.");
    // Two stages count as on: the panel waiting for the seed click, and the endoscopy window being
    // open. Testing only the mode would show the entry as off once the panel has left the seed
    // mode, although the window is still there.
    w->windowFunctions()->registerToggleFunction(
        endoscopy,
        [this] {
            return panelcalls::measurementMode(w->activePanel()) == MeasureAirwaySeed
                || (launchers && launchers->endoscopyWindow());
        },
        [this] {
            // Each stage is undone on its own, since both can hold at once. The mode is reset only
            // if it is still the seed mode; another tool chosen in the meantime is left alone.
            if (panelcalls::measurementMode(w->activePanel()) == MeasureAirwaySeed)
                toOverview(false);
            // The window is fetched when the entry is switched off, so an endoscopy opened long
            // after this menu was built is closed too.
            if (QWidget* window = launchers ? launchers->endoscopyWindow() : nullptr)
                window->close();
        });
    connect(endoscopy, &QAction::triggered, w, [this, endoscopy] {
        if (w->windowFunctions()->toggleOffWindowFunction(endoscopy))
            return;
        // Without launchers only this step is left out; the panel still enters the seed mode
        // below.
        if (launchers)
            launchers->setCurvedPathPresentation(launch::CurvedMpr);
        setActivePanelMode(MeasureAirwaySeed);
    });

    menu->addSeparator();
    // A window without hanging protocols gets no submenu at all, rather than an empty one.
    if (HangingProtocolApply* hanging = w->hangingProtocols()) {
        // Layouts: the arrangement saved as a protocol, the protocols file in and out, the stages.
        QMenu* layouts = menu->addMenu(QStringLiteral("Протоколы раскладки"));
        // addActions() only lists the actions and does not take them over, so they must outlive
        // this menu or remove themselves from it on destruction, as QAction does.
        layouts->addActions(hanging->fileActions());
        layouts->addSeparator();
        layouts->addActions(hanging->stageActions());
    }
    QAction* draft = menu->addAction(QStringLiteral("Черновик протокола…"));
    draft->setToolTip(QStringLiteral("Свести измерения и результаты открытых окон анализа (Agatston, гематома, "
                                     "конкременты, аортальная карта, очаги РС, находки эндоскопии) в текст, который "
                                     "можно дописать, скопировать или напечатать."));
    // The window's state, series list and reading session are fetched at the click, so the draft
    // is built from what they hold then.
    connect(draft, &QAction::triggered, w,
            [this] { viewerprotocol::showProtocolDraft(w, w->state(), w->seriesListWidget(), w->readingSession()); });
    // The dialog is modal and local: exec() returns when it is closed, and it is destroyed with
    // the handler.
    menu->addAction(menuicons::bugReport(), QStringLiteral("Сообщить об ошибке…"), w, [this] {
        BugReportDialog dialog(w);
        dialog.exec();
    });
    return menu;
}
