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
    : QMainWindow(parent), m_rows(rows), m_windowCenter(lungWindowPreset().center),
      m_windowWidth(lungWindowPreset().width), m_title(title)
{
    setWindowFlags(windowFlags() | Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    m_currentSlice = m_rows.isEmpty() ? 0 : std::clamp(sliceIndex, 0, int(m_rows.size()) - 1);
    setWindowTitle(QStringLiteral("Узел в лёгком — %1").arg(title));
    windowsize::resizeWithinScreen(this, 900, 750);
    setupUi();
    wlhotkeys::registerWindow(this, {[this](double& c, double& w) {
                                         c = m_windowCenter;
                                         w = m_windowWidth;
                                         return m_windowWidth > 0;
                                     },
                                     [this](double c, double w) {
                                         m_windowCenter = c;
                                         m_windowWidth = std::max(w, 1.0);
                                         refreshImage();
                                     },
                                     [this] {
                                         // Width 0: the file's own window.
                                         m_windowWidth = 0.0;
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

    m_viewport = new MprViewportWidget(Axial, QStringLiteral("Узел"), central);
    m_viewport->setMeasurementMode(RoiHu);
    m_viewport->setRoiStatsProvider([this](int, QRectF rect, int) { return onRoiDrawn(rect); });
    // A label only informs: it is laid beside its outline, off the nodule and off the other
    // outlines and labels, and the next outline may start on it.
    m_viewport->setLabelsPassive(true);
    connect(m_viewport, &MprViewportWidget::sliceIndexRequested, this, &LungNoduleWindow::showSlice);
    connect(m_viewport, &MprViewportWidget::wheelStepped, this, [this](int step) { showSlice(m_currentSlice + step); });
    layout->addWidget(m_viewport, 1);

    auto* row = new QHBoxLayout;
    m_followUpBox = new QCheckBox(
        QStringLiteral("Контрольное исследование (узел впервые замечен сейчас, не на базовом)"), central);
    m_followUpBox->setToolTip(QStringLiteral("Lung-RADS использует более строгие пороги размера для узлов, ВПЕРВЫЕ "
                                            "обнаруженных на контрольном исследовании, чем на базовом скрининге."));
    row->addWidget(m_followUpBox);
    row->addStretch();
    m_sliceLabel = new QLabel(central);
    m_sliceLabel->setContentsMargins(0, 0, 10, 0);
    row->addWidget(m_sliceLabel);
    layout->addLayout(row);
    connect(m_followUpBox, &QCheckBox::toggled, this, &LungNoduleWindow::updateSummary);

    m_summaryLabel = new QLabel(central);
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setTextFormat(Qt::RichText);
    m_summaryLabel->setContentsMargins(10, 6, 10, 10);
    layout->addWidget(m_summaryLabel);
    setCentralWidget(central);
    updateSummary();
    // The slice keys work from the start, not only after a click on the picture.
    m_viewport->setFocus();
}

void LungNoduleWindow::showSlice(int slice)
{
    if (m_rows.isEmpty())
        return;
    slice = std::clamp(slice, 0, int(m_rows.size()) - 1);
    if (slice == m_currentSlice)
        return; // a step past the first or last slice
    m_currentSlice = slice;
    refreshImage();
}

void LungNoduleWindow::refreshImage()
{
    if (m_rows.isEmpty())
        return;
    m_currentSlice = std::clamp(m_currentSlice, 0, int(m_rows.size()) - 1);
    const db::InstanceRow& row = m_rows[m_currentSlice];
    m_sliceLabel->setText(QStringLiteral("Срез %1 / %2").arg(m_currentSlice + 1).arg(m_rows.size()));
    std::optional<render::WindowLevel> window;
    if (m_windowWidth > 0)
        window = render::WindowLevel{m_windowCenter, m_windowWidth};
    const render::RenderedSlice slice = render::SliceRenderer::render(row.filePath, row.frameIndex, window);
    if (!slice.ok || slice.image.isNull())
        return; // the view keeps its previous picture
    m_viewport->setSliceRange(int(m_rows.size()));
    m_viewport->setSliceIndex(m_currentSlice);
    m_viewport->setCurrentSliceIndex(m_currentSlice);
    m_viewport->setImage(slice.image);
    const bool spaced = row.pixelSpacingX > 0 && row.pixelSpacingY > 0;
    m_viewport->setPixelSpacingMm(spaced ? row.pixelSpacingX : 1.0, spaced ? row.pixelSpacingY : 1.0);
}

QString LungNoduleWindow::onRoiDrawn(const QRectF& roiRectPixels)
{
    if (m_rows.isEmpty())
        return QStringLiteral("Нет данных");
    const db::InstanceRow& row = m_rows[std::clamp(m_currentSlice, 0, int(m_rows.size()) - 1)];
    m_nodule = radiocalc::sheets::noduleFromOutline(roiRectPixels.width(), roiRectPixels.height(), row.pixelSpacingX,
                                        row.pixelSpacingY);
    updateSummary();
    if (!m_nodule.valid)
        return QStringLiteral("ROI пуст");
    return QStringLiteral("Узел: %1 мм").arg(m_nodule.largestDiameterMm, 0, 'f', 1);
}

void LungNoduleWindow::updateSummary()
{
    m_summaryLabel->setText(radiocalc::sheets::noduleSummaryHtml(m_nodule, m_followUpBox->isChecked()));
}

void LungNoduleWindow::closeEvent(QCloseEvent* event)
{
    analysiswindows::askBeforeClosing(this, event, m_nodule.valid);
}

// The summary grows from one line to several with the first outline; its room is kept from the
// start, so that the picture does not jump under the hand that is drawing on it.
void LungNoduleWindow::reserveSummaryHeight()
{
    QLabel probe;
    probe.setWordWrap(true);
    probe.setTextFormat(Qt::RichText);
    probe.setFont(m_summaryLabel->font());
    probe.setContentsMargins(m_summaryLabel->contentsMargins());
    int needed = 0;
    // The longest of the verdicts' texts, at and after a follow-up.
    for (double mm : {4.0, 7.0, 12.0, 20.0}) {
        const radiocalc::sheets::NoduleMeasure sample = radiocalc::sheets::noduleFromOutline(mm * 10.0, mm * 10.0, 0.1, 0.1);
        for (bool followUp : {false, true}) {
            probe.setText(radiocalc::sheets::noduleSummaryHtml(sample, followUp));
            needed = std::max(needed, probe.heightForWidth(width()));
        }
    }
    m_summaryLabel->setMinimumHeight(needed);
}

void LungNoduleWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    reserveSummaryHeight();
}

void LungNoduleWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A top-level Qt::Window already has its own taskbar entry here; only the fit remains.
    m_viewport->resetZoomToFit();
}
