/*
 * Shows one volume through two interchangeable renderers, OpenGL and CPU, stacked behind a
 * placeholder page until the volume exists. Both constructors build the interface first and end in
 * onVolumeBuilt, one through a worker's signal and one directly. Commands for presets, crops,
 * rotation and views go to both renderers whichever is visible, so a switch of page only has to
 * carry the camera over. The chosen preset and the density clip are kept apart and combined anew
 * on each change. Windows find each other through a shared list, which the camera synchronisation
 * walks.
 */
#include "vrt3d/Vrt3DWindow.h"

#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"
#include "services/jobs.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "vrt3d/AirMaskCache.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/TransferFunctionEditorDialog.h"
#include "vrt3d/VolumeRenderWidget.h"
#include "vrt3d/Vrt3DIcons.h"
#include "vrt3d/Vrt3DVolumeBuildWorker.h"
#include "widgets/windowsize.h"
#include "widgets/toolbaroverflow.h"

#include <QActionGroup>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace render;

namespace {

// Built on first use. The entries are QPointers, so a window that is destroyed leaves a null
// behind and not a dangling pointer.
QList<QPointer<Vrt3DWindow>>& windowList()
{
    static QList<QPointer<Vrt3DWindow>> list;
    return list;
}

// A visible range together with the name of the built-in preset that suits it; a null name leaves
// the current preset alone.
struct ClipEntry {
    const char* label;
    DensityClipRange range;
    const char* preset;
};
// The position in this table is the entry number used by the menu loop and by
// applyDensityClipEntry, and both have the count of four written out: a new row needs both
// changed. The preset names must equal those in vrtPresets() letter for letter, or only the range
// takes effect.
const ClipEntry kClipEntries[] = {
    {"Выключить (показать всё)", {false, -1024, 3071}, nullptr},
    {"Убрать кости (мягкие ткани)", {true, -1024, 200}, "Мягкие ткани"},
    {"Только кости", {true, 200, 3071}, "Кости"},
    {"Только сосуды (контраст)", {true, 80, 500}, "Сосуды (контраст)"},
};

} // namespace

// Returns plain pointers to the windows alive at this moment; they are not guarded, so use them at
// once and don't store them.
QList<Vrt3DWindow*> Vrt3DWindow::openWindows()
{
    QList<Vrt3DWindow*> out;
    for (const QPointer<Vrt3DWindow>& w : windowList())
        if (w)
            out.append(w.data());
    return out;
}

// Returns before the volume exists. Until onVolumeBuilt runs, the window is disabled and m_volume
// is null, so code reachable in that time has to cope with a null volume.
Vrt3DWindow::Vrt3DWindow(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent,
                         double windowCenter, double windowWidth, const QString& syncKey)
    : QMainWindow(parent), m_initialWindowCenter(windowCenter), m_initialWindowWidth(windowWidth), m_syncKey(syncKey)
{
    setupCommonUi(title);
    setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Строится объём для 3D-реконструкции… (%1 срез.)").arg(rows.size()));
    // With the slices' positions, as the MPR window, the endoscopy and the viewer's reconstructions
    // read them: the builder stacks along the patient axis and leaves a localiser out, and the
    // cache hands every window of the series one volume instead of building a second one.
    QList<MprSliceInput> inputs;
    inputs.reserve(rows.size());
    for (const db::InstanceRow& row : rows)
        inputs.append(sliceInputFromRow(row, true));
    // A closed window drops the result; the program's end waits for the build.
    auto* worker = new Vrt3DVolumeBuildWorker(inputs, MprVolumeBuilder::detectSourceOrientation(title));
    // Connected before the worker starts, so even an immediate result arrives. With the window as
    // context object the lambda runs in the window's thread, where touching widgets is allowed,
    // and the connection ends with the window.
    connect(worker, &Vrt3DVolumeBuildWorker::finished, this,
            [this](std::shared_ptr<const MprVolume> volume, const QString& error) {
                // Stored first, because onVolumeBuilt judges success by m_volume and not by the
                // error text.
                m_volume = std::move(volume);
                onVolumeBuilt(error);
            });
    jobs::startWorker(worker, &Vrt3DVolumeBuildWorker::run, &Vrt3DVolumeBuildWorker::finished,
                      QStringLiteral("vrt3d-volume-build"));
}

// For a volume already computed by the caller: no worker and no waiting, the window is ready when
// the constructor returns. A window width of zero or less means that centre and width are derived
// from the volume's values.
Vrt3DWindow::Vrt3DWindow(MprVolume volume, const QString& title, QWidget* parent, double windowCenter,
                         double windowWidth, const QString& initialPresetName, const QString& syncKey)
    : QMainWindow(parent),
      m_initialWindowCenter(windowCenter),
      m_initialWindowWidth(windowWidth),
      m_initialPresetName(initialPresetName),
      m_syncKey(syncKey)
{
    setupCommonUi(title);
    // Moved into shared ownership, so that both views can hold the same voxels without a copy.
    m_volume = std::make_shared<const MprVolume>(std::move(volume));
    onVolumeBuilt(QString());
}

Vrt3DWindow::~Vrt3DWindow()
{
    // The QObject part is still alive in this body, so a QPointer to this compares equal to the
    // window's own entry. The second call sweeps out entries that have become null.
    windowList().removeAll(QPointer<Vrt3DWindow>(this));
    windowList().removeAll(QPointer<Vrt3DWindow>());
}

// The part common to both constructors. It has to run before onVolumeBuilt, which uses the views,
// the stack and the CPU mode action created here and in setupToolbar.
void Vrt3DWindow::setupCommonUi(const QString& title)
{
    setWindowFlag(Qt::Window);
    // Closing deletes the window, so whoever keeps a pointer to it needs a QPointer, as
    // windowList() does.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("3D VRT — %1").arg(title));
    windowsize::resizeWithinScreen(this, 900, 800);
    m_cpuView = new VolumeRenderWidget(this);
    m_gpuView = new GlVolumeRenderWidget(this);
    // The flag is set before the switch because switchToCpu reads it to decide whether the mode
    // button stays usable.
    connect(m_gpuView, &GlVolumeRenderWidget::initializationFailed, this, [this](const QString& message) {
        m_gpuFailed = true;
        switchToCpu(QStringLiteral("OpenGL 3.3 недоступен: %1").arg(message));
    });
    connect(m_gpuView, &GlVolumeRenderWidget::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 5000); });
    // Both pages report to the same slot; broadcastCameraState itself finds out which one is
    // visible.
    connect(m_gpuView, &GlVolumeRenderWidget::cameraSettled, this, &Vrt3DWindow::broadcastCameraState);
    connect(m_cpuView, &VolumeRenderWidget::cameraSettled, this, &Vrt3DWindow::broadcastCameraState);
    // Both pages show one volume: a crop traced on either is made on the other too, so that
    // switching the renderer keeps them (undo and clear act on both).
    connect(m_cpuView, &VolumeRenderWidget::cropAdded, m_gpuView, &GlVolumeRenderWidget::addCrop);
    connect(m_gpuView, &GlVolumeRenderWidget::cropAdded, m_cpuView, &VolumeRenderWidget::addCrop);
    connect(m_cpuView, &VolumeRenderWidget::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 5000); });
    windowList().append(QPointer<Vrt3DWindow>(this));

    m_stack = new QStackedWidget(this);
    m_placeholderPage = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(m_placeholderPage);
    auto* label = new QLabel(QStringLiteral("Строится объём для 3D-реконструкции…"), m_placeholderPage);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    label->setFont(font);
    layout->addWidget(label);
    m_placeholderPage->setStyleSheet(QStringLiteral("background-color: black; color: #cccccc;"));
    m_stack->addWidget(m_placeholderPage);
    m_stack->addWidget(m_gpuView);
    m_stack->addWidget(m_cpuView);
    // The placeholder stays up until switchToCpu or switchToGpu is called at the end of a
    // successful build; after a failed build it simply remains.
    m_stack->setCurrentWidget(m_placeholderPage);
    setCentralWidget(m_stack);
    setupToolbar();
}

// Most handlers here drive both views, the hidden one included, so that neither page falls behind.
// The actions needed later, by the renderer switch and the synchronisation for instance, are kept
// in members.
void Vrt3DWindow::setupToolbar()
{
    // Twelve labelled 48-pixel buttons take about 1700 pixels: in one row most of them would sit
    // behind the overflow arrow at the window's 900 pixels. Two rows show them all: the picture
    // and the camera above, crops, the renderer and synchronisation below.
    const auto makeBar = [this] {
        auto* bar = addToolBar(QStringLiteral("3D VRT"));
        bar->setMovable(false);
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setIconSize(QSize(48, 48));
        bar->setStyleSheet(QStringLiteral(
            "QToolBar { spacing: 4px; }QToolButton { background: transparent; border: none; border-radius: 6px; "
            "padding: 4px; color: #cfd8e3; }QToolButton:hover { background: rgba(255, 255, 255, 22); "
            "}QToolButton:pressed { background: rgba(255, 255, 255, 35); }QToolButton:checked { background: rgba(90, "
            "170, 255, 60); }QToolButton::menu-indicator { image: none; }"));
        // A larger interface scale may still not fit: the rest then shows behind a visible arrow.
        toolbaroverflow::showArrow(bar);
        return bar;
    };
    QToolBar* bar = makeBar();
    // Holds bar by reference: once bar is pointed at the second row further down, the same helper
    // puts its buttons there.
    const auto menuButton = [&bar](const QString& text, const QIcon& icon, QMenu* menu, const QString& tip) {
        auto* button = new QToolButton(bar);
        button->setText(text);
        button->setIcon(icon);
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setToolTip(tip);
        bar->addWidget(button);
    };

    // Kept as a member so that saveCustomPreset can add to it later. The stored presets are read
    // once, while the window is being built.
    m_presetsMenu = new QMenu(this);
    addPresetMenuActions(m_presetsMenu, vrtPresets());
    const QList<TransferFunctionPreset> custom = vrt3dpresets::loadCustomPresets();
    if (!custom.isEmpty()) {
        m_presetsMenu->addSeparator();
        addPresetMenuActions(m_presetsMenu, custom);
    }
    menuButton(QStringLiteral("Пресеты VRT"), vrt3dicons::vrtPresets(), m_presetsMenu, QString());

    QAction* editor = bar->addAction(vrt3dicons::vrtPresets(), QStringLiteral("Редактор кривой…"));
    editor->setToolTip(QStringLiteral("Ручное редактирование кривой прозрачности (цвет/непрозрачность от плотности) — "
                                      "вместо выбора готового пресета из списка выше."));
    connect(editor, &QAction::triggered, this, [this] { openTransferFunctionEditor(); });

    auto* clipMenu = new QMenu(this);
    // The index is captured by value, since the loop variable is gone by the time the user picks
    // an entry.
    for (int i = 0; i < 4; ++i)
        connect(clipMenu->addAction(QString::fromUtf8(kClipEntries[i].label)), &QAction::triggered, this,
                [this, i] { applyDensityClipEntry(i); });
    clipMenu->addSeparator();
    connect(clipMenu->addAction(QStringLiteral("Свой диапазон…")), &QAction::triggered, this,
            [this] { openCustomDensityClipDialog(); });
    menuButton(QStringLiteral("Вырез по плотности"), vrt3dicons::cropClear(), clipMenu,
               QStringLiteral(
                   "Ограничивает видимый диапазон плотности НЕЗАВИСИМО от кривой/пресета. Готовые пункты ниже заодно "
                   "переключают подходящий пресет, чтобы результат сразу выглядел ожидаемо — при необходимости пресет "
                   "можно сменить отдельно кнопкой «Пресеты VRT».\nДиапазоны кости/контраста на КТ физически "
                   "ПЕРЕКРЫВАЮТСЯ (губчатая кость и контрастированная кровь могут иметь близкую плотность) — точное "
                   "разделение одним HU-порогом не всегда возможно; для точного выделения только сосудов используйте "
                   "«Субтракция КТ-ангиографии»."));
    bar->addSeparator();

    // Exclusive, so checking one mode unchecks the other, and each handler only has to set its own
    // mode.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    QAction* freeRotate = bar->addAction(vrt3dicons::freeRotate(), QStringLiteral("Свободный поворот"));
    freeRotate->setCheckable(true);
    freeRotate->setChecked(true);
    freeRotate->setToolTip(QStringLiteral("ЛКМ вращает камеру во всех плоскостях (азимут + наклон)"));
    group->addAction(freeRotate);
    QAction* inPlane = bar->addAction(vrt3dicons::inPlaneRotate(), QStringLiteral("Поворот в плоскости"));
    inPlane->setCheckable(true);
    inPlane->setToolTip(
        QStringLiteral("ЛКМ крутит изображение вокруг центра, как стрелку часов — камера не двигается"));
    group->addAction(inPlane);
    connect(freeRotate, &QAction::triggered, this, [this] {
        m_cpuView->setRotationMode(FreeRotation);
        m_gpuView->setRotationMode(FreeRotation);
    });
    connect(inPlane, &QAction::triggered, this, [this] {
        m_cpuView->setRotationMode(InPlaneRotation);
        m_gpuView->setRotationMode(InPlaneRotation);
    });
    bar->addSeparator();
    connect(bar->addAction(vrt3dicons::resetView(), QStringLiteral("Сбросить вид")), &QAction::triggered, this, [this] {
        m_cpuView->resetView();
        m_gpuView->resetView();
    });
    // The break has to come before the next bar is added: it is what starts the second row.
    addToolBarBreak();
    bar = makeBar();
    auto* orientationMenu = new QMenu(this);
    // The loop index serves both as the label's number and as the VolumeViewPreset value, so the
    // labels and the enum must keep the same order.
    for (int i = 0; i < 6; ++i)
        connect(orientationMenu->addAction(viewPresetLabel(i)), &QAction::triggered, this, [this, i] {
            m_cpuView->setViewPreset(VolumeViewPreset(i));
            m_gpuView->setViewPreset(VolumeViewPreset(i));
        });
    menuButton(QStringLiteral("Ориентация"), vrt3dicons::orientation(), orientationMenu, QString());
    bar->addSeparator();

    m_cropDrawAction = bar->addAction(vrt3dicons::cropDraw(), QStringLiteral("Обрезка (рисование)"));
    m_cropDrawAction->setCheckable(true);
    m_cropDrawAction->setToolTip(
        QStringLiteral("Обведите ЛКМ замкнутую область прямо на изображении — всё, что внутри, будет скрыто."));
    // Reacts to toggled and not triggered, so checking the action from code switches the drawing
    // mode too.
    connect(m_cropDrawAction, &QAction::toggled, this, [this](bool on) {
        m_cpuView->setCropDrawingActive(on);
        m_gpuView->setCropDrawingActive(on);
    });
    m_cropUndoAction = bar->addAction(vrt3dicons::cropUndo(), QStringLiteral("Отменить шаг"));
    m_cropUndoAction->setToolTip(QStringLiteral("Убирает только ПОСЛЕДНЮЮ нарисованную обрезку — постепенный возврат к "
                                                "исходному виду, не всё сразу (для этого — «Убрать обрезку»)."));
    // Crops are mirrored between the pages as they are made, so undoing one step on each removes
    // the same crop from both.
    connect(m_cropUndoAction, &QAction::triggered, this, [this] {
        m_cpuView->undoLastCrop();
        m_gpuView->undoLastCrop();
    });
    m_cropClearAction = bar->addAction(vrt3dicons::cropClear(), QStringLiteral("Убрать обрезку"));
    m_cropClearAction->setToolTip(QStringLiteral("Вернуть полный объём — отменить всю обрезку разом"));
    connect(m_cropClearAction, &QAction::triggered, this, [this] {
        m_cpuView->clearCrop();
        m_gpuView->clearCrop();
    });
    bar->addSeparator();

    m_cpuModeAction = bar->addAction(vrt3dicons::cpuMode(), QStringLiteral("Режим CPU (запасной)"));
    m_cpuModeAction->setCheckable(true);
    m_cpuModeAction->setToolTip(QStringLiteral(
        "По умолчанию используется GPU (OpenGL 3.3). Эта кнопка переключает на обычный программный рендерер — "
        "например, чтобы сверить картинку, или если GPU работает нестабильно на вашей видеокарте."));
    // toggled also fires when the state is set from code. That is why switchToCpu and switchToGpu
    // block the action's signals while they bring the button in line with the page.
    connect(m_cpuModeAction, &QAction::toggled, this, [this](bool checked) {
        if (checked)
            switchToCpu(QString());
        else
            switchToGpu();
    });
    bar->addSeparator();

    m_syncAction = bar->addAction(vrt3dicons::orientation(), QStringLiteral("Синхронизировать окна"));
    m_syncAction->setCheckable(true);
    // Without a key there is no telling which windows belong together, so the button can't be
    // switched on.
    m_syncAction->setEnabled(!m_syncKey.isEmpty());
    m_syncAction->setToolTip(QStringLiteral(
        "Синхронизирует поворот/масштаб/панораму камеры с ДРУГИМИ открытыми окнами 3D VRT ЭТОГО ЖЕ пациента (у которых "
        "эта кнопка тоже включена). Пресет/вырез по плотности НЕ синхронизируются — у каждого окна может быть свой "
        "анатомический акцент при общей точке обзора.\nНедоступно, если это окно не связано с конкретным "
        "исследованием."));
}

// Runs once per window, for success and failure alike. On success the order is: window values,
// volume into both views, preset and camera, and last the page to show.
void Vrt3DWindow::onVolumeBuilt(const QString& errorMessage)
{
    setEnabled(true);
    if (!m_volume || !m_volume->isValid()) {
        // An invalid volume becomes null, so the rest of the class needs to test only the pointer;
        // the curve editor, for one, then uses its fixed density range.
        m_volume.reset();
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("3D VRT"),
                                    QStringLiteral("Не удалось построить объём для реконструкции:\n%1")
                                        .arg(errorMessage.isEmpty() ? QStringLiteral("неизвестная ошибка") : errorMessage),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open(); // answered by the user later; no loop of its own here
        statusBar()->showMessage(QStringLiteral("Реконструкция не удалась"));
        return;
    }
    const MprVolume& v = *m_volume;
    // A message that comes with a valid volume is a remark on a build that succeeded: it is shown
    // in place of the dimensions.
    statusBar()->showMessage(!errorMessage.isEmpty()
                                 ? errorMessage
                                 : QStringLiteral("Объём: %1×%2×%3 вокселей, spacing %4×%5×%6 мм")
                                       .arg(v.width)
                                       .arg(v.height)
                                       .arg(v.depth)
                                       .arg(v.spacingX, 0, 'f', 2)
                                       .arg(v.spacingY, 0, 'f', 2)
                                       .arg(v.spacingZ, 0, 'f', 2));
    // The caller's window wins if it has a width. Otherwise the full value range is taken: -1000 …
    // 3000 gives centre 1000 and width 4000. A volume of one single value gets width 1, which
    // keeps the width from being zero.
    if (m_initialWindowWidth > 0) {
        m_windowCenter = m_initialWindowCenter;
        m_windowWidth = m_initialWindowWidth;
    } else {
        m_windowCenter = (v.minValue + v.maxValue) / 2.0;
        m_windowWidth = std::max(v.maxValue - v.minValue, 1.0);
    }
    m_cpuView->setVolume(m_volume, m_windowCenter, m_windowWidth);
    m_gpuView->setVolume(m_volume, m_windowCenter, m_windowWidth);
    // The air mask is made on the pool once the first picture is up, so that "Воздух/лёгкие"
    // later shows its masked picture without waiting for it (the cache makes it once per volume).
    connect(
        m_cpuView, &VolumeRenderWidget::pictureReady, this,
        [this] {
            if (m_volume)
                AirMaskCache::instance()->request(m_volume);
        },
        Qt::SingleShotConnection);
    // Both calls reach both views. That is needed here: the switch below starts from the
    // placeholder, so it copies no camera from one page to the other.
    applyDefaultPreset();
    applyDefaultView();
    // A software rasteriser is no 3D device: the CPU page is far faster there. Not a failure:
    // the OpenGL page stays one uncheck away (crops live there).
    const QString software = GlVolumeRenderWidget::softwareRendererName();
    // Three cases: a real OpenGL device gets its page; a software rasteriser gets the CPU page
    // with its name in the status bar, and the mode button stays enabled; after a failed
    // initialisation the CPU page is shown without a message, as the failure handler has already
    // given one.
    if (!m_gpuFailed && software.isEmpty())
        switchToGpu();
    else if (!m_gpuFailed)
        switchToCpu(QStringLiteral("OpenGL 3.3 недоступен: %1").arg(software));
    else
        switchToCpu(QString());
}

// Looks for the requested name among the built-in presets only. An empty or unknown name ends at
// the first built-in preset, and with no presets at all nothing is applied.
void Vrt3DWindow::applyDefaultPreset()
{
    const QList<TransferFunctionPreset>& presets = vrtPresets();
    if (!m_initialPresetName.isEmpty())
        for (const TransferFunctionPreset& p : presets)
            if (p.name == m_initialPresetName) {
                applyPreset(p);
                return;
            }
    if (!presets.isEmpty())
        applyPreset(presets.first());
}

void Vrt3DWindow::applyDefaultView()
{
    m_cpuView->setViewPreset(ViewFront);
    m_gpuView->setViewPreset(ViewFront);
}

// m_preset keeps the preset as chosen, without the clip. Lifting or changing the clip later
// therefore loses none of its stops.
void Vrt3DWindow::applyPreset(const TransferFunctionPreset& preset)
{
    m_preset = preset;
    pushEffectivePreset();
}

// The one place where preset and clip are combined. Anything that changes m_preset or
// m_densityClip has to end here, or the picture keeps showing the earlier pair.
void Vrt3DWindow::pushEffectivePreset()
{
    const TransferFunctionPreset effective = vrt3dpresets::makeEffectivePreset(m_preset, m_densityClip);
    m_cpuView->setVrtPreset(effective);
    m_gpuView->setVrtPreset(effective);
    m_gpuView->resetVrtWindow();
}

void Vrt3DWindow::applyDensityClip(const DensityClipRange& range)
{
    m_densityClip = range;
    pushEffectivePreset();
}

// An entry number outside the table is ignored. The range is applied first and stays even if the
// preset isn't found. Entry 2, for example, sets 200 … 3071 HU and then selects the bone preset;
// entry 0 only lifts the clip and does not bring back the preset used before.
void Vrt3DWindow::applyDensityClipEntry(int entry)
{
    if (entry < 0 || entry > 3)
        return;
    applyDensityClip(kClipEntries[entry].range);
    if (!kClipEntries[entry].preset)
        return;
    const QString name = QString::fromUtf8(kClipEntries[entry].preset);
    for (const TransferFunctionPreset& p : vrtPresets())
        if (p.name == name) {
            applyPreset(p);
            return;
        }
}

// Returns at once with the dialog open beside the window. The dialog deletes itself on closing, so
// the returned pointer is good only while it is open. The boxes start from the current range, even
// when the clip is switched off.
QWidget* Vrt3DWindow::openCustomDensityClipDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("Свой диапазон плотности"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel(
        QStringLiteral("Диапазон ограничивает видимую плотность, но НЕ меняет цвет/прозрачность — за это по-прежнему "
                       "отвечает активный пресет («Пресеты VRT»). Если сейчас выбран пресет, у которого нужный диапазон "
                       "и так почти не виден (например, «Кости» ниже ~150 HU), результат может выглядеть пустым — "
                       "смените пресет отдельно."),
        dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    auto makeBox = [dialog](double value) {
        auto* box = new LenientDoubleSpinBox(dialog);
        // The range goes before the value: a spin box clamps what it is given to its current
        // limits, and the default ones start at 0, which would turn -1024 into 0.
        box->setRange(-4096, 8191);
        box->setSuffix(QStringLiteral(" HU"));
        box->setValue(value);
        return box;
    };
    auto* from = makeBox(m_densityClip.minHu);
    auto* to = makeBox(m_densityClip.maxHu);
    from->setObjectName(QStringLiteral("clipFrom"));
    to->setObjectName(QStringLiteral("clipTo"));
    form->addRow(QStringLiteral("Показывать от:"), from);
    form->addRow(QStringLiteral("Показывать до:"), to);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    auto* apply = new QPushButton(QStringLiteral("Применить"), dialog);
    apply->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(apply, &QPushButton::clicked, dialog, [this, dialog, from, to] {
        // The bounds may be typed in either order: 500 and 80 become 80 … 500. Equal bounds are
        // accepted too, but makeEffectivePreset then leaves the preset unclipped.
        applyDensityClip({true, std::min(from->value(), to->value()), std::max(from->value(), to->value())});
        dialog->accept();
    });
    dialog->show();
    return dialog;
}

// The editor works on the unclipped m_preset over the volume's own value range, or over -1000 …
// 3000 while there is no volume.
QWidget* Vrt3DWindow::openTransferFunctionEditor()
{
    const double lo = m_volume ? m_volume->minValue : -1000.0;
    const double hi = m_volume ? m_volume->maxValue : 3000.0;
    auto* dialog = new TransferFunctionEditorDialog(m_preset, lo, hi, m_preset.name, this);
    // A copy taken at opening. presetChangedFinal can replace m_preset while the dialog is open,
    // so cancelling has to return to this copy and not to m_preset.
    const TransferFunctionPreset before = m_preset;
    // A draft goes straight to the views, without the density clip, and leaves m_preset as it was.
    // The next pushEffectivePreset, on acceptance, cancellation or a clip change, replaces it.
    connect(dialog, &TransferFunctionEditorDialog::presetChangedDraft, this, [this](const TransferFunctionPreset& p) {
        m_cpuView->setVrtPreset(p);
        m_gpuView->setVrtPreset(p);
    });
    connect(dialog, &TransferFunctionEditorDialog::presetChangedFinal, this,
            [this](const TransferFunctionPreset& p) { applyPreset(p); });
    connect(dialog, &TransferFunctionEditorDialog::saveAsPresetRequested, this,
            [this](const TransferFunctionPreset& p) { saveCustomPreset(p); });
    connect(dialog, &QDialog::rejected, this, [this, before] { applyPreset(before); });
    dialog->show();
    return dialog;
}

// Only a preset that is new to the settings gets a menu entry; adding one for a replacement as
// well could list the same name twice.
void Vrt3DWindow::saveCustomPreset(const TransferFunctionPreset& preset)
{
    if (vrt3dpresets::saveCustomPreset(preset)) {
        TransferFunctionPreset stored = preset;
        // The store removes "|" from the name before writing, so the menu has to do the same to
        // show the stored name: "A|B" appears as "AB".
        stored.name.remove(QLatin1Char('|'));
        addPresetMenuActions(m_presetsMenu, {stored});
    }
}

void Vrt3DWindow::addPresetMenuActions(QMenu* menu, const QList<TransferFunctionPreset>& presets)
{
    // Each action keeps its own copy of the preset, since the list may be a temporary that is gone
    // before the first click, as in saveCustomPreset.
    for (const TransferFunctionPreset& p : presets)
        connect(menu->addAction(p.name), &QAction::triggered, this, [this, p] { applyPreset(p); });
}

// Passes the camera on only if this window's sync button is checked and the movement did not
// itself come from another window. Receivers need the same key and a checked button of their own,
// so synchronisation takes two willing windows.
void Vrt3DWindow::broadcastCameraState()
{
    if (!m_syncAction || !m_syncAction->isChecked() || m_applyingRemoteCamera || m_syncKey.isEmpty())
        return;
    // The visible page holds the camera the user has just moved; the hidden one may still have an
    // older one.
    const VolumeCameraState state =
        m_stack->currentWidget() == m_gpuView ? m_gpuView->cameraState() : m_cpuView->cameraState();
    for (Vrt3DWindow* other : openWindows())
        if (other != this && other->m_syncKey == m_syncKey && other->m_syncAction && other->m_syncAction->isChecked())
            other->applyRemoteCameraState(state);
}

// The flag belongs to the receiving window. If setting the camera makes a view emit cameraSettled
// during these calls, broadcastCameraState returns early, and two synchronised windows don't send
// the same camera back and forth.
void Vrt3DWindow::applyRemoteCameraState(const VolumeCameraState& state)
{
    m_applyingRemoteCamera = true;
    m_cpuView->setCameraState(state);
    m_gpuView->setCameraState(state);
    m_applyingRemoteCamera = false;
}

// Serves the user's button, the fallback after a failure and the first display alike. The camera
// is copied only when coming from the OpenGL page; from the placeholder there is none to take
// over. An empty message leaves the status bar alone.
void Vrt3DWindow::switchToCpu(const QString& message)
{
    // The camera goes with the user from one page to the other.
    if (m_stack->currentWidget() == m_gpuView)
        m_cpuView->setCameraState(m_gpuView->cameraState());
    m_stack->setCurrentWidget(m_cpuView);
    {
        // Without the blocker, checking the button would emit toggled, whose handler calls this
        // method again with an empty message.
        const QSignalBlocker blocker(m_cpuModeAction);
        m_cpuModeAction->setChecked(true);
    }
    // After a failure the OpenGL page would stay empty for good: the way back is closed.
    m_cpuModeAction->setEnabled(!m_gpuFailed);
    if (!message.isEmpty())
        statusBar()->showMessage(message, 8000);
}

void Vrt3DWindow::switchToGpu()
{
    // Going through switchToCpu also checks the mode button again, so it doesn't show OpenGL while
    // the CPU page is up.
    if (m_gpuFailed) {
        switchToCpu(QString());
        return;
    }
    // The mirror of the copy in switchToCpu, made before the page changes because the test relies
    // on the page still being the old one.
    if (m_stack->currentWidget() == m_cpuView)
        m_gpuView->setCameraState(m_cpuView->cameraState());
    m_stack->setCurrentWidget(m_gpuView);
    {
        const QSignalBlocker blocker(m_cpuModeAction);
        m_cpuModeAction->setChecked(false);
    }
}

void Vrt3DWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    m_shownOnce = true; // top-level Qt windows get their own taskbar entry here already
}
