// The cardiac MRI window: construction, layout, slice stepping and cine, ED/ES marking and the
// ED/ES panels, the contour roles. The patient and extra-measure dialogs are in
// CardiacMriPrompts.cpp, the report in CardiacMriReport.cpp.
#include "analysis/CardiacMriWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "analysis/CardiacMriResults.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/SeriesOverlayInfo.h"
#include "widgets/windowsize.h"
#include "widgets/toolbaroverflow.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct Role {
    const char* button;
    const char* tag;
    QColor colour;
};

const Role kRoles[3] = {{"Эндокард ЛЖ", "endo", QColor(255, 215, 0)},
                        {"Эпикард ЛЖ", "epi", QColor(0, 200, 255)},
                        {"Эндокард ПЖ", "rv_endo", QColor(180, 100, 255)}};

QString phaseText(int phase)
{
    return phase < 0 ? QStringLiteral("не отмечена") : QStringLiteral("фаза %1").arg(phase + 1);
}

db::SeriesOverlayInfo overlayTitled(const QString& text)
{
    db::SeriesOverlayInfo info;
    info.seriesDescription = text;
    return info;
}

} // namespace

CardiacMriWindow::CardiacMriWindow(const analysis::CardiacSaxStack& stack, const QString& title,
                                   const db::Database::PatientAnthropometry& anthropometry, QWidget* parent)
    : QMainWindow(parent)
    , stack(stack)
    , title(title)
{
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Кардио-МРТ (SAX) — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1300, 950);
    referenceSlice = int(stack.slices.size()) / 2;
    QList<int> phaseCounts;
    for (const analysis::CardiacSaxSlice& slice : stack.slices)
        phaseCounts << int(slice.phases.size());
    sliceToImage = radiocalc::cardiacSliceToImageMap(phaseCounts);

    weightFromDicom = anthropometry.weightKg > 0;
    weightKg = weightFromDicom ? anthropometry.weightKg : 70.0;
    heightFromDicom = anthropometry.heightCm > 0;
    heightCm = heightFromDicom ? anthropometry.heightCm : 170.0;
    const QString sex = anthropometry.sex.trimmed().toUpper();
    const auto startsWith = [&sex](const char* letter) { return sex.startsWith(QString::fromUtf8(letter)); };
    sexFromDicom = startsWith("F") || startsWith("M") || startsWith("Ж") || startsWith("М");
    isFemale = startsWith("F") || startsWith("Ж");

    computeThicknessAndGapFromDicom();
    setupUi();
    loadReferenceSlice();
    // The patient dialog comes with the window's first show (showEvent), window-modal, so that
    // construction never waits in a dialog's own event loop.
}

void CardiacMriWindow::computeThicknessAndGapFromDicom()
{
    QList<double> locations;
    for (const analysis::CardiacSaxSlice& slice : stack.slices)
        locations << slice.sliceLocation;
    double thickness = 0.0;
    if (!stack.slices.isEmpty() && !stack.slices.first().phases.isEmpty())
        thickness = stack.slices.first().phases.first().sliceThickness;
    const radiocalc::CardiacSliceGeometry g = radiocalc::cardiacSliceGeometry(locations, thickness);
    sliceThicknessMm = g.thicknessMm;
    gapPercent = g.gapPercent;
}

void CardiacMriWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    setCentralWidget(central);

    // Created in the order the window's members list them; laid out below.
    referenceView = new ImageViewportWidget(central);
    stepHint = new QLabel(central);
    stepHint->setWordWrap(true);
    stepHint->setStyleSheet(QStringLiteral("color:#aaa; padding:2px;"));
    edEsStatus = new QLabel(QStringLiteral("ED: не отмечена   ES: не отмечена"), central);
    markEd = new QPushButton(QStringLiteral("Отметить как ED (диастола)"), central);
    markEs = new QPushButton(QStringLiteral("Отметить как ES (систола)"), central);
    play = new QPushButton(QStringLiteral("▶ Играть"), central);
    play->setCheckable(true);
    frameRate = new QSpinBox(central);
    frameRate->setRange(1, 60);
    frameRate->setValue(12);
    frameRate->setSuffix(QStringLiteral(" кадр/сек"));
    cine = new QTimer(this);
    cine->setInterval(80);
    previousSlice = new QPushButton(QStringLiteral("◀ Срез"), central);
    previousSlice->setToolTip(QStringLiteral(
        "Показать другой срез стека здесь (для удобства выбора ED/ES) — колесо мыши на самой картинке листает ФАЗЫ уже "
        "выбранного среза, эта кнопка переключает СРЕЗ."));
    nextSlice = new QPushButton(QStringLiteral("Срез ▶"), central);
    sliceLabel = new QLabel(central);
    edView = new ImageViewportWidget(central);
    esView = new ImageViewportWidget(central);
    roleGroup = new QButtonGroup(this);
    roleGroup->setExclusive(false);
    for (int i = 0; i < 3; ++i) {
        roleButtons[size_t(i)] = new QPushButton(QString::fromUtf8(kRoles[i].button), central);
        roleButtons[size_t(i)]->setCheckable(true);
        roleGroup->addButton(roleButtons[size_t(i)]);
    }
    method = new QComboBox(central);
    method->addItems({QStringLiteral("Сглаженный контур"), QStringLiteral("Эллипс")});
    recalculate = new QPushButton(QStringLiteral("Пересчитать"), central);
    results = new StudyResultsSaver(this, QString::fromUtf8(cardiacmri::kResultsKind));
    segmentation = new SegmentationSaver(this, QStringLiteral("Кардио-МРТ (сегментация)"));

    layout->addWidget(stepHint);
    auto* rowOne = new QHBoxLayout;
    rowOne->setContentsMargins(0, 0, 0, 0);
    rowOne->addWidget(previousSlice);
    rowOne->addWidget(sliceLabel);
    rowOne->addWidget(nextSlice);
    rowOne->addWidget(play);
    rowOne->addWidget(new QLabel(QStringLiteral("Скорость:"), central));
    rowOne->addWidget(frameRate);
    rowOne->addWidget(markEd);
    rowOne->addWidget(markEs);
    rowOne->addWidget(edEsStatus, 1);
    layout->addLayout(rowOne);

    auto* rowTwo = new QHBoxLayout;
    rowTwo->setContentsMargins(0, 0, 0, 0);
    rowTwo->addWidget(new QLabel(QStringLiteral("<b>Шаг 2.</b> Контур:"), central));
    for (QPushButton* b : roleButtons)
        rowTwo->addWidget(b);
    rowTwo->addWidget(new QLabel(QStringLiteral("Метод:"), central));
    rowTwo->addWidget(method);
    rowTwo->addWidget(recalculate);
    rowTwo->addWidget(results->button());
    rowTwo->addWidget(segmentation->button());
    rowTwo->addStretch();
    layout->addLayout(rowTwo);
    // On a line of its own and wrapped: beside the buttons it made the window wider than a laptop
    // screen.
    auto* stepTwoHint = new QLabel(QStringLiteral("Выберите роль и метод, обведите контур на КАЖДОМ срезе вручную. Колесо "
                                                  "мыши листает срезы. ЛЖ обязательно: эндо+эпи на ED, эндо на ES. ПЖ "
                                                  "(необязательно): эндо на ED и ES."),
                                   central);
    stepTwoHint->setWordWrap(true);
    layout->addWidget(stepTwoHint);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(referenceView);
    splitter->addWidget(edView);
    splitter->addWidget(esView);
    layout->addWidget(splitter, 5);

    auto* bar = addToolBar(QStringLiteral("Параметры"));
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    bar->addAction(QStringLiteral("Параметры пациента…"), this, [this] { promptPatientParams(); });
    bar->addAction(QStringLiteral("Доп. измерения…"), this, [this] { promptAdditionalMeasurements(); });

    const int firstPhases = stack.slices.isEmpty() ? 0 : int(stack.slices.first().phases.size());
    statusBar()->showMessage(
        QStringLiteral("SAX-стек: %1 срезов, %2 фаз на срез%3")
            .arg(stack.slices.size())
            .arg(firstPhases)
            .arg(stack.phasesByInstanceNumber ? QStringLiteral(" (TriggerTime недоступен — порядок фаз по InstanceNumber)")
                                              : QString()));

    connect(previousSlice, &QPushButton::clicked, this, [this] { stepReferenceSlice(-1); });
    connect(nextSlice, &QPushButton::clicked, this, [this] { stepReferenceSlice(+1); });
    connect(cine, &QTimer::timeout, this, [this] {
        const int count = int(referenceView->loadedInstances().size());
        if (count > 1)
            referenceView->showSlice((referenceView->currentSliceIndex() + 1) % count);
    });
    connect(play, &QPushButton::toggled, this, [this](bool on) {
        play->setText(on ? QStringLiteral("⏸ Пауза") : QStringLiteral("▶ Играть"));
        if (on)
            cine->start(1000 / std::max(1, frameRate->value()));
        else
            cine->stop();
    });
    connect(frameRate, qOverload<int>(&QSpinBox::valueChanged), this, [this](int fps) {
        if (cine->isActive())
            cine->start(1000 / std::max(1, fps));
    });
    connect(markEd, &QPushButton::clicked, this, [this] { markCurrentPhaseAs(true); });
    connect(markEs, &QPushButton::clicked, this, [this] { markCurrentPhaseAs(false); });
    for (QPushButton* b : roleButtons)
        connect(b, &QPushButton::toggled, this, [this, b](bool on) {
            if (on)
                for (QPushButton* other : roleButtons)
                    if (other != b)
                        other->setChecked(false);
            onContourRoleToggled();
        });
    connect(method, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { onContourMethodChanged(); });
    connect(recalculate, &QPushButton::clicked, this, [this] { recomputeReport(); });
}

void CardiacMriWindow::stepReferenceSlice(int step)
{
    if (stack.slices.isEmpty())
        return;
    referenceSlice = std::clamp(referenceSlice + step, 0, int(stack.slices.size()) - 1);
    loadReferenceSlice();
}

void CardiacMriWindow::loadReferenceSlice()
{
    if (stack.slices.isEmpty())
        return;
    const int n = int(stack.slices.size());
    referenceView->loadSeries(stack.slices.at(referenceSlice).phases,
                              overlayTitled(QStringLiteral("%1 — срез %2/%3 (фазы)").arg(title).arg(referenceSlice + 1).arg(n)));
    referenceView->viewTransform()->fit();
    sliceLabel->setText(QStringLiteral("Срез %1/%2").arg(referenceSlice + 1).arg(n));
    stepHint->setText(QStringLiteral(
        "<b>Шаг 1.</b> Выберите удобный срез кнопками «◀ Срез»/«Срез ▶», пролистайте колесом мыши на картинке фазы "
        "сердечного цикла и отметьте конечную диастолу (ED — наибольший просвет ЛЖ) и конечную систолу (ES — "
        "наименьший просвет). Выбранная фаза применяется ко всем срезам стека, какой бы срез ни был показан."));
}

void CardiacMriWindow::markCurrentPhaseAs(bool ed)
{
    const int phase = referenceView->currentSliceIndex();
    const int previous = ed ? edPhase : esPhase;
    ImageViewportWidget* panel = ed ? edView : esView;
    const int builtFor = ed ? edPanelPhase : esPanelPhase;
    const auto apply = [this, ed, phase] {
        (ed ? edPhase : esPhase) = phase;
        edEsStatus->setText(QStringLiteral("ED: %1   ES: %2").arg(phaseText(edPhase), phaseText(esPhase)));
        if (edPhase >= 0 && esPhase >= 0)
            buildEdEsViewports();
    };
    // Rebuilding a panel drops its contours: only the panel whose phase changes is rebuilt, and
    // only after the user agrees when it holds contours.
    if (builtFor >= 0 && phase != builtFor && previous >= 0 && panel->measurementController()->count() > 0) {
        auto* ask = new QMessageBox(QMessageBox::Question, QStringLiteral("Кардио-МРТ"),
                                    QStringLiteral("На панели %1 уже есть контуры. Перестроить её для фазы %2? Контуры "
                                                   "этой панели будут удалены.")
                                        .arg(ed ? QStringLiteral("ED") : QStringLiteral("ES"))
                                        .arg(phase + 1),
                                    QMessageBox::Yes | QMessageBox::No, this);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        connect(ask, &QMessageBox::finished, this, [ask, apply](int) {
            if (ask->standardButton(ask->clickedButton()) == QMessageBox::Yes)
                apply();
        });
        ask->open();
        return;
    }
    apply();
}

void CardiacMriWindow::buildEdEsViewports()
{
    if (edPanelPhase != edPhase)
        buildPanel(true);
    if (esPanelPhase != esPhase)
        buildPanel(false);
    int rows = 0;
    for (const analysis::CardiacSaxSlice& slice : stack.slices)
        rows += slice.phases.isEmpty() ? 0 : 1;
    statusBar()->showMessage(
        QStringLiteral("ED/ES зафиксированы. Обведите эндокард (обязательно ED+ES) и эпикард (обязательно ED, желательно "
                       "ES для систолической толщины стенки) на КАЖДОМ из %1 срезов вручную.")
            .arg(rows),
        8000);
}

void CardiacMriWindow::buildPanel(bool ed)
{
    const int phase = ed ? edPhase : esPhase;
    QList<db::InstanceRow> rows;
    for (int i = 0; i < stack.slices.size(); ++i)
        if (!stack.slices.at(i).phases.isEmpty())
            rows << phaseRow(i, phase);
    ImageViewportWidget* panel = ed ? edView : esView;
    panel->loadSeries(rows, overlayTitled(QStringLiteral("%1 — %2 (фаза %3)")
                                              .arg(title, ed ? QStringLiteral("ED") : QStringLiteral("ES"))
                                              .arg(phase + 1)));
    panel->viewTransform()->fit();
    (ed ? edPanelPhase : esPanelPhase) = phase;
    // The panel's contours are gone, and with them what the last report measured.
    results->clearResults();
    // A fresh panel starts in pan mode; the chosen role carries on.
    onContourRoleToggled();
}

db::InstanceRow CardiacMriWindow::phaseRow(int slice, int phase) const
{
    const QList<db::InstanceRow>& phases = stack.slices.at(slice).phases;
    return phases.at(std::clamp(phase, 0, int(phases.size()) - 1));
}

void CardiacMriWindow::onContourRoleToggled()
{
    QString tag;
    QColor colour;
    for (int i = 0; i < 3; ++i)
        if (roleButtons[size_t(i)]->isChecked()) {
            tag = QString::fromLatin1(kRoles[i].tag);
            colour = kRoles[i].colour;
            break;
        }
    const MeasurementMode mode =
        tag.isEmpty() ? MeasurePan : (method->currentIndex() == 1 ? MeasureEllipseArea : MeasureSmoothContour);
    for (ImageViewportWidget* panel : {edView, esView}) {
        panel->measurementController()->setPendingContourTag(tag, colour, true);
        panel->setMeasurementMode(mode);
    }
}

void CardiacMriWindow::onContourMethodChanged() { onContourRoleToggled(); }

void CardiacMriWindow::closeEvent(QCloseEvent* event)
{
    bool contours = false;
    for (ImageViewportWidget* panel : {edView, esView})
        contours = contours || (panel && panel->measurementController()->count() > 0);
    analysiswindows::askBeforeClosing(this, event, contours);
}

void CardiacMriWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (firstShowDone)
        return;
    firstShowDone = true;
    // Linux has no separate taskbar styles: a top-level window is all it takes.
    referenceView->viewTransform()->fit();
    QTimer::singleShot(0, this, [this] { promptPatientParams(); });
}
