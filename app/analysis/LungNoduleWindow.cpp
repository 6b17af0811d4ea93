#include "analysis/LungNoduleWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "mpr/MprViewportWidget.h"
#include "render/SliceRenderer.h"
#include "services/WindowPreset.h"
#include "services/wlhotkeys.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

// The panel's window is not taken over: in a soft-tissue window a nodule's partial-volume rim is
// black and the outline drawn around what shows falls short of the nodule. It opens on lung; the
// digit keys and 0 (the file's window) change it.
LungNoduleWindow::LungNoduleWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title,
                                   QWidget* parent, double /*windowCenter*/, double /*windowWidth*/)
    : QMainWindow(parent), rows_(rows), windowCenter_(lungWindowPreset().center),
      windowWidth_(lungWindowPreset().width), title_(title)
{
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    currentSlice_ = rows_.isEmpty() ? 0 : std::clamp(sliceIndex, 0, int(rows_.size()) - 1);
    setWindowTitle(QStringLiteral("Узел в лёгком — %1").arg(title));
    windowsize::resizeWithinScreen(this, 900, 750);
    setupUi();
    wlhotkeys::registerWindow(this, {[this](double& c, double& w) {
                                         c = windowCenter_;
                                         w = windowWidth_;
                                         return windowWidth_ > 0;
                                     },
                                     [this](double c, double w) {
                                         windowCenter_ = c;
                                         windowWidth_ = std::max(w, 1.0);
                                         refreshImage();
                                     },
                                     [this] {
                                         // Width 0: the file's own window.
                                         windowWidth_ = 0.0;
                                         refreshImage();
                                     }});
    refreshImage();
}

void LungNoduleWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* hint = new QLabel(
        QStringLiteral("Пролистайте срезы (колесо мыши) до узла и обведите его инструментом «ROI (HU)» (эллипс) — "
                       "диаметр, оценочный объём и категория Lung-RADS посчитаются автоматически. Только солидные "
                       "узлы (v1) — без отдельного учёта частично-солидного компонента."),
        central);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #aaa; padding: 4px;"));
    layout->addWidget(hint);

    viewport_ = new MprViewportWidget(Axial, QStringLiteral("Узел"), central);
    viewport_->setMeasurementMode(RoiHu);
    viewport_->setRoiStatsProvider([this](int, QRectF rect, int) { return onRoiDrawn(rect); });
    // A label only informs: it is laid beside its outline, off the nodule and off the other
    // outlines and labels, and the next outline may start on it.
    viewport_->setLabelsPassive(true);
    connect(viewport_, &MprViewportWidget::sliceIndexRequested, this, &LungNoduleWindow::showSlice);
    connect(viewport_, &MprViewportWidget::wheelStepped, this, [this](int step) { showSlice(currentSlice_ + step); });
    layout->addWidget(viewport_, 1);

    auto* row = new QHBoxLayout;
    followUpBox_ = new QCheckBox(
        QStringLiteral("Контрольное исследование (узел впервые замечен сейчас, не на базовом)"), central);
    followUpBox_->setToolTip(QStringLiteral("Lung-RADS использует более строгие пороги размера для узлов, ВПЕРВЫЕ "
                                            "обнаруженных на контрольном исследовании, чем на базовом скрининге."));
    row->addWidget(followUpBox_);
    row->addStretch();
    sliceLabel_ = new QLabel(central);
    sliceLabel_->setContentsMargins(0, 0, 10, 0);
    row->addWidget(sliceLabel_);
    layout->addLayout(row);
    connect(followUpBox_, &QCheckBox::toggled, this, &LungNoduleWindow::updateSummary);

    summaryLabel_ = new QLabel(central);
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setTextFormat(Qt::RichText);
    summaryLabel_->setContentsMargins(10, 6, 10, 10);
    layout->addWidget(summaryLabel_);
    setCentralWidget(central);
    updateSummary();
    // The slice keys work from the start, not only after a click on the picture.
    viewport_->setFocus();
}

void LungNoduleWindow::showSlice(int slice)
{
    if (rows_.isEmpty())
        return;
    slice = std::clamp(slice, 0, int(rows_.size()) - 1);
    if (slice == currentSlice_)
        return; // a step past the first or last slice
    currentSlice_ = slice;
    refreshImage();
}

void LungNoduleWindow::refreshImage()
{
    if (rows_.isEmpty())
        return;
    currentSlice_ = std::clamp(currentSlice_, 0, int(rows_.size()) - 1);
    const db::InstanceRow& row = rows_[currentSlice_];
    sliceLabel_->setText(QStringLiteral("Срез %1 / %2").arg(currentSlice_ + 1).arg(rows_.size()));
    std::optional<render::WindowLevel> window;
    if (windowWidth_ > 0)
        window = render::WindowLevel{windowCenter_, windowWidth_};
    const render::RenderedSlice slice = render::SliceRenderer::render(row.filePath, row.frameIndex, window);
    if (!slice.ok || slice.image.isNull())
        return; // the view keeps its previous picture
    viewport_->setSliceRange(int(rows_.size()));
    viewport_->setSliceIndex(currentSlice_);
    viewport_->setCurrentSliceIndex(currentSlice_);
    viewport_->setImage(slice.image);
    const bool spaced = row.pixelSpacingX > 0 && row.pixelSpacingY > 0;
    viewport_->setPixelSpacingMm(spaced ? row.pixelSpacingX : 1.0, spaced ? row.pixelSpacingY : 1.0);
}

QString LungNoduleWindow::onRoiDrawn(const QRectF& roiRectPixels)
{
    if (rows_.isEmpty())
        return QStringLiteral("Нет данных");
    const db::InstanceRow& row = rows_[std::clamp(currentSlice_, 0, int(rows_.size()) - 1)];
    nodule_ = sheets::noduleFromOutline(roiRectPixels.width(), roiRectPixels.height(), row.pixelSpacingX,
                                        row.pixelSpacingY);
    updateSummary();
    if (!nodule_.valid)
        return QStringLiteral("ROI пуст");
    return QStringLiteral("Узел: %1 мм").arg(nodule_.largestDiameterMm, 0, 'f', 1);
}

void LungNoduleWindow::updateSummary()
{
    summaryLabel_->setText(sheets::noduleSummaryHtml(nodule_, followUpBox_->isChecked()));
}

void LungNoduleWindow::closeEvent(QCloseEvent* event)
{
    analysiswindows::askBeforeClosing(this, event, nodule_.valid);
}

// The summary grows from one line to several with the first outline; its room is kept from the
// start, so that the picture does not jump under the hand that is drawing on it.
void LungNoduleWindow::reserveSummaryHeight()
{
    QLabel probe;
    probe.setWordWrap(true);
    probe.setTextFormat(Qt::RichText);
    probe.setFont(summaryLabel_->font());
    probe.setContentsMargins(summaryLabel_->contentsMargins());
    int needed = 0;
    // The longest of the verdicts' texts, at and after a follow-up.
    for (double mm : {4.0, 7.0, 12.0, 20.0}) {
        const sheets::NoduleMeasure sample = sheets::noduleFromOutline(mm * 10.0, mm * 10.0, 0.1, 0.1);
        for (bool followUp : {false, true}) {
            probe.setText(sheets::noduleSummaryHtml(sample, followUp));
            needed = std::max(needed, probe.heightForWidth(width()));
        }
    }
    summaryLabel_->setMinimumHeight(needed);
}

void LungNoduleWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    reserveSummaryHeight();
}

void LungNoduleWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // A top-level Qt::Window already has its own taskbar entry here; only the fit remains.
    viewport_->resetZoomToFit();
}
