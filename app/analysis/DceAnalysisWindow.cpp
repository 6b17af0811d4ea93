#include "analysis/DceAnalysisWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/TimeIntensityCurveWidget.h"
#include "mpr/MprViewportWidget.h"
#include "render/SliceRenderer.h"
#include "services/wlhotkeys.h"
#include "widgets/windowsize.h"
#include "services/jobs.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

// "2 / 5 (t = 60.0 с)", or "2 / 5 (фаза №2)" for phases known by number.
QString phaseCaption(const analysis::DceSeries& series, int index)
{
    const analysis::DcePhase& phase = series.phases[index];
    const QString text = series.timeInPhaseNumbers ? QStringLiteral("фаза №%1").arg(phase.phaseNumber)
                                                   : QStringLiteral("t = %1 с").arg(phase.time, 0, 'f', 1);
    return QStringLiteral("%1 / %2 (%3)").arg(index + 1).arg(series.phases.size()).arg(text);
}

// The phase and slice of the image the viewer shows: that very frame where the series holds it,
// else the first phase's slice nearest to it in space, else the first slice.
std::pair<int, int> placeOf(const analysis::DceSeries& series, const db::InstanceRow& shown)
{
    if (shown.filePath.isEmpty() || series.phases.isEmpty())
        return {0, 0};
    for (int p = 0; p < series.phases.size(); ++p) {
        const QList<db::InstanceRow>& slices = series.phases[p].slices;
        for (int s = 0; s < slices.size(); ++s)
            if (slices[s].filePath == shown.filePath && slices[s].frameIndex == shown.frameIndex)
                return {p, s};
    }
    const QList<db::InstanceRow>& slices = series.phases.first().slices;
    int nearest = 0;
    double best = -1.0;
    for (int s = 0; s < slices.size(); ++s) {
        const db::InstanceRow& r = slices[s];
        double d = std::abs(r.sliceLocation - shown.sliceLocation);
        if (r.hasSpatialInfo && shown.hasSpatialInfo)
            d = std::hypot(r.imagePositionX - shown.imagePositionX, r.imagePositionY - shown.imagePositionY,
                           r.imagePositionZ - shown.imagePositionZ);
        if (best < 0.0 || d < best) {
            best = d;
            nearest = s;
        }
    }
    return {0, nearest};
}

} // namespace

const QList<QColor> DceAnalysisWindow::roiPalette = {QColor(0, 200, 255),   QColor(255, 165, 0),
                                                     QColor(120, 220, 120), QColor(230, 210, 60),
                                                     QColor(220, 120, 220), QColor(140, 160, 255)};

DceAnalysisWindow::DceAnalysisWindow(const analysis::DceSeries& series, const QString& title, QWidget* parent,
                                     double windowCenter, double windowWidth, const db::InstanceRow& shown)
    : QMainWindow(parent), m_series(series), m_title(title), m_windowCenter(windowCenter), m_windowWidth(windowWidth)
{
    std::tie(m_phaseIndex, m_sliceIndex) = placeOf(m_series, shown);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("DCE — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1100, 800);
    m_picture = new QFutureWatcher<render::RenderedSlice>(this);
    connect(m_picture, &QFutureWatcherBase::finished, this, &DceAnalysisWindow::pictureFinished);
    setupUi();
    wlhotkeys::registerWindow(this, wlhotkeys::Target{
                                        [this](double& centre, double& width) {
                                            if (m_windowWidth <= 0.0)
                                                return false;
                                            centre = m_windowCenter;
                                            width = m_windowWidth;
                                            return true;
                                        },
                                        [this](double centre, double width) {
                                            m_windowCenter = centre;
                                            m_windowWidth = std::max(width, 1.0);
                                            refreshImage();
                                        },
                                        [this] {
                                            m_windowWidth = 0.0;
                                            refreshImage();
                                        },
                                    });
    armNextRoiColor();
    refreshImage();
}

void DceAnalysisWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(6, 4, 6, 4);
    top->addWidget(new QLabel(QStringLiteral("Фаза:"), central));
    m_phaseSlider = new QSlider(Qt::Horizontal, central);
    m_phaseSlider->setRange(0, std::max(int(m_series.phases.size()) - 1, 0));
    m_phaseSlider->setValue(m_phaseIndex);
    top->addWidget(m_phaseSlider, 1);
    m_phaseLabel = new QLabel(central);
    // Wide enough for the longest phase text, so the slider never squeezes it.
    int labelWidth = 0;
    for (int i = 0; i < m_series.phases.size(); ++i) {
        labelWidth = std::max(labelWidth, m_phaseLabel->fontMetrics().horizontalAdvance(phaseCaption(m_series, i)));
    }
    m_phaseLabel->setMinimumWidth(labelWidth + 8);
    top->addWidget(m_phaseLabel);
    top->addSpacing(20);
    m_sliceLabel = new QLabel(central);
    top->addWidget(m_sliceLabel);
    top->addSpacing(20);
    auto* clear = new QPushButton(QStringLiteral("Очистить ROI"), central);
    clear->setToolTip(QStringLiteral("Убрать все нарисованные ROI и их кривые с графика"));
    connect(clear, &QPushButton::clicked, this, &DceAnalysisWindow::clearAllRois);
    top->addWidget(clear);
    auto* exportButton = new QPushButton(QStringLiteral("Экспорт…"), central);
    exportButton->setToolTip(QStringLiteral("Сохранить изображение среза с ROI и график кривых одним файлом (PNG)"));
    connect(exportButton, &QPushButton::clicked, this, &DceAnalysisWindow::exportSnapshot);
    top->addWidget(exportButton);
    connect(m_phaseSlider, &QSlider::valueChanged, this, [this](int value) {
        m_phaseIndex = value;
        updatePhaseLabel();
        refreshImage();
    });
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Vertical, central);
    m_viewport = new MprViewportWidget(Axial, QStringLiteral("DCE"), splitter);
    m_curveWidget = new TimeIntensityCurveWidget(splitter);
    splitter->addWidget(m_viewport);
    splitter->addWidget(m_curveWidget);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    m_viewport->setMeasurementMode(RoiHu);
    m_viewport->setRoiStatsProvider(
        [this](int slice, QRectF rect, int index) { return onRoiDrawn(slice, rect, index); });
    // ROI labels only inform: the next ROI may start on one, and they keep off the other ROIs.
    m_viewport->setLabelsPassive(true);
    connect(m_viewport, &MprViewportWidget::sliceIndexRequested, this, &DceAnalysisWindow::showSlice);
    connect(m_viewport, &MprViewportWidget::wheelStepped, this,
            [this](int step) { showSlice(m_sliceIndex + step); });
    connect(m_viewport, &MprViewportWidget::measurementRemoved, this, &DceAnalysisWindow::onMeasurementRemoved);
    setCentralWidget(central);
    // The slice keys work from the start, not only after a click on the picture.
    m_viewport->setFocus();
    updatePhaseLabel();
}

void DceAnalysisWindow::armNextRoiColor()
{
    if (m_viewport)
        m_viewport->setRoiColor(roiPalette[m_rois.size() % roiPalette.size()]);
}

void DceAnalysisWindow::showSlice(int slice)
{
    if (m_phaseIndex < 0 || m_phaseIndex >= m_series.phases.size() || m_series.phases[m_phaseIndex].slices.isEmpty())
        return;
    slice = std::clamp(slice, 0, int(m_series.phases[m_phaseIndex].slices.size()) - 1);
    if (slice == m_sliceIndex)
        return; // a step past the first or last slice
    m_sliceIndex = slice;
    refreshImage();
}

void DceAnalysisWindow::refreshImage()
{
    if (m_phaseIndex < 0 || m_phaseIndex >= m_series.phases.size())
        return;
    const analysis::DcePhase& phase = m_series.phases[m_phaseIndex];
    if (phase.slices.isEmpty())
        return;
    m_sliceIndex = std::clamp(m_sliceIndex, 0, int(phase.slices.size()) - 1);
    const db::InstanceRow& row = phase.slices[m_sliceIndex];
    m_viewport->setSliceRange(int(phase.slices.size()));
    m_viewport->setSliceIndex(m_sliceIndex);
    m_viewport->setCurrentSliceIndex(m_sliceIndex);
    m_viewport->keepLabelsClear();
    m_sliceLabel->setText(QStringLiteral("Срез %1 / %2").arg(m_sliceIndex + 1).arg(phase.slices.size()));
    const bool spaced = row.pixelSpacingX > 0.0 && row.pixelSpacingY > 0.0;
    m_viewport->setPixelSpacingMm(spaced ? row.pixelSpacingX : 1.0, spaced ? row.pixelSpacingY : 1.0);
    refreshCurveWidget();
    // An ROI is most likely drawn on the slice just shown: its frames are read before it is.
    prefetchSlice(m_sliceIndex);
    requestPicture();
}

void DceAnalysisWindow::requestPicture()
{
    if (m_pictureInFlight) {
        m_pictureAgain = true;
        return;
    }
    const analysis::DcePhase& phase = m_series.phases[m_phaseIndex];
    const db::InstanceRow row = phase.slices[std::clamp(m_sliceIndex, 0, int(phase.slices.size()) - 1)];
    std::optional<render::WindowLevel> window;
    if (m_windowWidth > 0.0)
        window = render::WindowLevel{m_windowCenter, m_windowWidth};
    m_pictureInFlight = true;
    m_picture->setFuture(jobs::future(
        [row, window] { return render::SliceRenderer::render(row.filePath, row.frameIndex, window); },
        jobs::Lane::Passes));
}

void DceAnalysisWindow::pictureFinished()
{
    m_pictureInFlight = false;
    const render::RenderedSlice rendered = m_picture->future().result();
    // A picture asked for meanwhile goes next; this one is shown until it comes.
    if (m_pictureAgain) {
        m_pictureAgain = false;
        requestPicture();
    }
    if (!rendered.ok)
        return; // the previous picture stays
    m_viewport->setImage(rendered.image);
    if (m_shownOnce && !m_fitted) {
        m_fitted = true;
        m_viewport->resetZoomToFit();
    }
    m_viewport->keepLabelsClear();
}

void DceAnalysisWindow::prefetchSlice(int slice)
{
    if (slice == m_readySlice || slice == m_prefetchingSlice
        || !analysis::DceCurveCalculator::curveError(m_series, slice).isEmpty())
        return;
    if (m_prefetchStop)
        *m_prefetchStop = true; // frames of a slice left behind are not worth reading
    QList<db::InstanceRow> rows;
    for (const analysis::DcePhase& phase : m_series.phases)
        rows.append(phase.slices[slice]);
    auto* watcher = new QFutureWatcher<void>(this);
    m_prefetch = watcher;
    m_prefetchingSlice = slice;
    m_prefetchStop = std::make_shared<std::atomic_bool>(false);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, slice] {
        watcher->deleteLater();
        if (m_prefetch != watcher)
            return;
        m_prefetch = nullptr;
        m_prefetchingSlice = -1;
        prefetchFinished(slice);
    });
    // One task reads the frames one after another and stops between two of them when the slice
    // is left; the other pool threads stay free for the pictures. Several threads reading the
    // same forty frames at once were no faster here.
    watcher->setFuture(jobs::future(
        [rows, stop = m_prefetchStop] {
            for (const db::InstanceRow& row : rows) {
                if (*stop)
                    return;
                analysis::DceCurveCalculator::prefetchFrame(row);
            }
        },
        jobs::Lane::Passes));
}

void DceAnalysisWindow::prefetchFinished(int slice)
{
    m_readySlice = slice;
    bool changed = false;
    for (int r = 0; r < m_rois.size(); ++r) {
        Roi& roi = m_rois[r];
        if (!roi.pending || roi.sliceIndex != slice)
            continue;
        // The frames are in memory now: the sums take a millisecond or so.
        roi.curve = analysis::DceCurveCalculator::computeCurve(m_series, slice, roi.ellipse);
        roi.pending = false;
        changed = true;
        const QString label = roiLabel(r);
        for (auto it = m_measurementToRoi.cbegin(); it != m_measurementToRoi.cend(); ++it)
            if (it.value() == r && m_viewport->measurementTexts().value(it.key()) != label)
                m_viewport->setMeasurementText(it.key(), label);
    }
    if (changed) {
        refreshCurveWidget();
        m_viewport->keepLabelsClear(); // a longer label may reach another ROI now
    }
    for (const Roi& roi : std::as_const(m_rois))
        if (roi.pending) {
            prefetchSlice(roi.sliceIndex);
            break;
        }
}

bool DceAnalysisWindow::isReading() const
{
    if (m_prefetchingSlice >= 0 || m_pictureInFlight || m_pictureAgain)
        return true;
    for (const Roi& roi : m_rois)
        if (roi.pending)
            return true;
    return false;
}

QString DceAnalysisWindow::roiLabel(int r) const
{
    const Roi& roi = m_rois[r];
    // A curve without an error has one point per phase: the count is known before it is read.
    if (roi.pending)
        return QStringLiteral("ROI %1 · n=%2").arg(roi.labelNumber).arg(m_series.phases.size());
    if (!roi.curve.points.isEmpty() && roi.curve.errorMessage.isEmpty()) {
        QString label = QStringLiteral("ROI %1 · n=%2").arg(roi.labelNumber).arg(roi.curve.points.size());
        if (!roi.curve.warningMessage.isEmpty())
            label += QStringLiteral(" ⚠");
        return label;
    }
    return roi.curve.errorMessage.isEmpty() ? QStringLiteral("Кривая недоступна") : roi.curve.errorMessage;
}

void DceAnalysisWindow::updatePhaseLabel()
{
    if (m_series.phases.isEmpty()) {
        m_phaseLabel->setText(QStringLiteral("—"));
        return;
    }
    m_phaseLabel->setText(phaseCaption(m_series, std::clamp(m_phaseIndex, 0, int(m_series.phases.size()) - 1)));
}

QString DceAnalysisWindow::onRoiDrawn(int sliceIndex, const QRectF& rect, int measurementIndex)
{
    analysis::DceRoiEllipse ellipse;
    ellipse.centerX = rect.center().x();
    ellipse.centerY = rect.center().y();
    ellipse.radiusX = rect.width() / 2.0;
    ellipse.radiusY = rect.height() / 2.0;
    if (ellipse.radiusX <= 0.0 || ellipse.radiusY <= 0.0)
        return QStringLiteral("ROI пуст");
    int r = m_measurementToRoi.value(measurementIndex, -1);
    if (r < 0) {
        Roi roi;
        roi.color = roiPalette[m_rois.size() % roiPalette.size()];
        roi.sliceIndex = sliceIndex;
        m_rois.append(roi);
        r = int(m_rois.size()) - 1;
        m_measurementToRoi.insert(measurementIndex, r);
        armNextRoiColor();
    }
    Roi& roi = m_rois[r];
    roi.ellipse = ellipse;
    roi.labelNumber = r + 1;
    // Read at once when the slice's frames are in memory or the curve cannot be read at all;
    // otherwise the curve follows when they are.
    if (sliceIndex != m_readySlice && analysis::DceCurveCalculator::curveError(m_series, sliceIndex).isEmpty()) {
        roi.curve = analysis::DceCurve();
        roi.pending = true;
        prefetchSlice(sliceIndex);
    } else {
        roi.pending = false;
        roi.curve = analysis::DceCurveCalculator::computeCurve(m_series, sliceIndex, ellipse);
    }
    refreshCurveWidget();
    return roiLabel(r);
}

void DceAnalysisWindow::onMeasurementRemoved(int measurementIndex)
{
    QMap<int, int> rebuilt;
    int removed = -1;
    for (auto it = m_measurementToRoi.cbegin(); it != m_measurementToRoi.cend(); ++it) {
        if (it.key() == measurementIndex)
            removed = it.value();
        else
            rebuilt.insert(it.key() > measurementIndex ? it.key() - 1 : it.key(), it.value());
    }
    m_measurementToRoi = rebuilt;
    if (removed >= 0 && removed < m_rois.size()) {
        m_rois.removeAt(removed);
        for (auto it = m_measurementToRoi.begin(); it != m_measurementToRoi.end(); ++it) {
            if (it.value() > removed)
                --it.value();
        }
        refreshCurveWidget();
    }
    armNextRoiColor();
}

void DceAnalysisWindow::clearAllRois()
{
    m_rois.clear();
    m_measurementToRoi.clear();
    m_viewport->clearMeasurements();
    m_curveWidget->clear();
    armNextRoiColor();
}

void DceAnalysisWindow::refreshCurveWidget()
{
    QList<DceCurveSeries> shown;
    for (const Roi& roi : m_rois) {
        if (roi.sliceIndex == m_sliceIndex && !roi.pending)
            shown.append({roi.color, roi.curve});
    }
    m_curveWidget->setCurves(shown);
}

void DceAnalysisWindow::exportSnapshot()
{
    const QPixmap image = m_viewport->grab();
    const QPixmap chart = m_curveWidget->grab();
    if (image.isNull() && chart.isNull())
        return;
    const int w = std::max(image.width(), chart.width());
    QImage composed(w, image.height() + chart.height() + 10, QImage::Format_RGB32);
    composed.fill(QColor(20, 20, 24));
    {
        QPainter painter(&composed);
        painter.drawPixmap((w - image.width()) / 2, 0, image);
        painter.drawPixmap((w - chart.width()) / 2, image.height() + 10, chart);
    }
    const QString suggested =
        analysiswindows::exportFileName(QStringLiteral("DCE"), m_title, QDateTime::currentDateTime());
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт снимка DCE"), suggested,
                                                      QStringLiteral("PNG изображение (*.png)"));
    if (path.isEmpty())
        return;
    if (!analysiswindows::withPatientHeader(composed, analysiswindows::patientHeader(m_series.phases.value(0).slices))
             .save(path, "PNG"))
        QMessageBox::warning(this, QStringLiteral("Экспорт"), QStringLiteral("Не удалось сохранить файл."));
}

void DceAnalysisWindow::closeEvent(QCloseEvent* event)
{
    analysiswindows::askBeforeClosing(this, event, !m_rois.isEmpty());
}

void DceAnalysisWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A top-level Qt::Window already has its own taskbar entry here; only the fit remains, once
    // the first picture is in.
    if (m_viewport->graphicsView() && !m_pictureInFlight) {
        m_fitted = true;
        m_viewport->resetZoomToFit();
        m_viewport->keepLabelsClear();
    }
}
