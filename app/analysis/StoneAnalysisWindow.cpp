#include "analysis/StoneAnalysisWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "widgets/plaintext.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace analysiswindows;

StoneAnalysisWindow::StoneAnalysisWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title,
                                         QWidget* parent, double windowCenter, double windowWidth)
    : QMainWindow(parent), m_series(rows), m_title(title), m_windowCenter(windowCenter), m_windowWidth(windowWidth),
      m_positions(analysis::slicePositionsMm(rows))
{
    setupUi();
    setUpLesionWindow(this, QStringLiteral("Анализ конкрементов — %1").arg(title), m_viewport);
    connect(m_viewport, &ImageViewportWidget::sliceChanged, this,
            &StoneAnalysisWindow::refreshAutoContoursForCurrentSlice);
    m_poll = new QTimer(this);
    m_poll->setInterval(400);
    connect(m_poll, &QTimer::timeout, this, &StoneAnalysisWindow::pollContourChanges);
    m_poll->start();
    loadPanel(m_viewport, m_series, sliceIndex, m_title, m_windowCenter, m_windowWidth);
}

void StoneAnalysisWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    addHint(central, layout,
            QStringLiteral("Включите «Обводить камень» и грубо, с запасом обведите камень на срезах, где он виден "
                       "(достаточно первого и последнего — промежуточные срезы возьмут область соседнего). Номер "
                       "камня присваивается автоматически: новая область получает следующий номер, а если она "
                       "совпадает по положению с уже обведённым камнем на соседних срезах — его номер. Программа сама "
                       "найдёт камень по плотности, подсветит его и посчитает размеры, объём, плотность и расстояние "
                       "кожа–камень."));
    m_viewport = new ImageViewportWidget(central);
    layout->addWidget(m_viewport, 1);

    auto* row = new QWidget(central);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new QLabel(QStringLiteral("Камень:"), row));
    m_stoneBox = new QComboBox(row);
    m_stoneBox->addItem(QStringLiteral("Авто"), autoStoneTag());
    for (const StoneDef& d : stoneCatalogue())
        m_stoneBox->addItem(d.name, d.tag);
    m_stoneBox->setToolTip(QStringLiteral(
        "«Авто» — каждая новая область получает следующий свободный номер, а если она перекрывается с уже "
        "размеченным камнем на соседних срезах (до 30 мм) — номер этого камня. Выберите номер вручную, чтобы "
        "принудительно отнести следующие области к конкретному камню."));
    rowLayout->addWidget(m_stoneBox);
    rowLayout->addWidget(new QLabel(QStringLiteral("Метод:"), row));
    m_methodBox = new QComboBox(row);
    m_methodBox->addItems({QStringLiteral("Эллипс"), QStringLiteral("Сглаженный контур")});
    rowLayout->addWidget(m_methodBox);
    rowLayout->addWidget(new QLabel(QStringLiteral("Порог, HU:"), row));
    m_thresholdBox = new LenientDoubleSpinBox(row);
    m_thresholdBox->setRange(100, 1500);
    m_thresholdBox->setDecimals(0);
    m_thresholdBox->setSingleStep(10);
    m_thresholdBox->setValue(200);
    m_thresholdBox->setToolTip(QStringLiteral(
        "Минимальная плотность камня. 200 HU — компромисс: мочекислые камни обычно 200–500 HU. Выше порог — меньше "
        "захват мягких тканей и контраста, но размеры чуть занижаются на краях камня."));
    rowLayout->addWidget(m_thresholdBox);
    m_saver = new StudyResultsSaver(this, QStringLiteral("Конкременты"));
    m_segmentation = new SegmentationSaver(this, QStringLiteral("Конкременты (сегментация)"));
    const ControlRowTail tail = finishControlRow(this, central, layout, row, rowLayout,
                                                 QStringLiteral("Обводить камень"), QStringLiteral("Рассчитать"),
                                                 m_series);
    m_markingButton = tail.marking;
    m_computeButton = tail.compute;
    m_sliceLine = tail.sliceLine;
    addBesideSliceLine(layout, m_sliceLine, {m_saver->button(), m_segmentation->button()});
    QPushButton* clearButton = tail.clear;

    connect(m_stoneBox, &QComboBox::currentIndexChanged, this, [this] { applyPendingMarkingState(); });
    connect(m_methodBox, &QComboBox::currentIndexChanged, this, [this] { applyPendingMarkingState(); });
    connect(m_thresholdBox, &QDoubleSpinBox::valueChanged, this, [this] { refreshAutoContoursForCurrentSlice(); });
    connect(m_markingButton, &QPushButton::toggled, this, [this](bool on) { onMarkingToggled(on); });
    connect(m_computeButton, &QPushButton::clicked, this, [this] { analyzeStones(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearAllRegions(); });
}

bool StoneAnalysisWindow::isStoneTag(const QString& tag) { return stoneTags().contains(tag); }

QRectF StoneAnalysisWindow::regionBoundingRect(const ImageViewportWidget::ExportableMeasurement& m)
{
    return analysis::regionBox(toSearchRegion(m));
}

void StoneAnalysisWindow::applyPendingMarkingState()
{
    if (!m_markingButton->isChecked())
        return;
    const QString tag = m_stoneBox->currentData().toString();
    QColor colour(200, 200, 200);
    for (const StoneDef& d : stoneCatalogue())
        if (d.tag == tag)
            colour = d.color;
    m_viewport->measurementController()->setPendingContourTag(tag, colour, true);
    m_viewport->setMeasurementMode(m_methodBox->currentIndex() == 0 ? MeasureEllipseArea : MeasureSmoothContour);
}

void StoneAnalysisWindow::onMarkingToggled(bool on)
{
    if (on) {
        applyPendingMarkingState();
        return;
    }
    stopMarking(m_viewport);
    refreshAutoContoursForCurrentSlice();
}

void StoneAnalysisWindow::assignAutoStoneNumbers()
{
    const int n = m_viewport->measurementController()->count();
    if (n < m_numberingCursor) {
        m_numberingCursor = n;
        return;
    }
    for (int e = m_numberingCursor; e < n; ++e) {
        int slice = -1;
        const auto m = m_viewport->measurementController()->exportable(e, &slice);
        if (!m)
            return; // still being drawn: examined again on the next tick
        m_numberingCursor = e + 1;
        if (m->tag != autoStoneTag() || !isRegionMode(m->mode))
            continue;
        QList<analysis::StoneOutline> outlines;
        for (int i = 0; i < n; ++i) {
            int s = -1;
            const auto other = m_viewport->measurementController()->exportable(i, &s);
            analysis::StoneOutline o;
            if (other) {
                o.region = isRegionMode(other->mode);
                o.slice = s;
                o.tag = other->tag;
                o.box = regionBoundingRect(*other);
            }
            outlines.append(o);
        }
        const QString tag = analysis::stoneTagFor(e, outlines, m_positions, stoneTags());
        if (tag.isEmpty()) {
            statusBar()->showMessage(
                QStringLiteral("Все %1 номеров камней уже заняты — выберите номер вручную").arg(8), 8000);
            continue;
        }
        const StoneDef& stone = stoneCatalogue().at(int(stoneTags().indexOf(tag)));
        m_viewport->measurementController()->retag(e, tag, stone.color);
        statusBar()->showMessage(QStringLiteral("Область отнесена: %1").arg(stone.name), 5000);
        m_lastSignature = -1.0;
    }
}

void StoneAnalysisWindow::pollContourChanges()
{
    assignAutoStoneNumbers();
    const int c = m_viewport->currentSliceIndex();
    if (c < 0)
        return;
    const double signature = outlineSignature(*m_viewport, c, isStoneTag);
    if (signature == m_lastSignature)
        return;
    m_lastSignature = signature;
    refreshAutoContoursForCurrentSlice();
}

QList<ImageViewportWidget::ExportableMeasurement> StoneAnalysisWindow::stoneRegionsOnSlice(int slice,
                                                                                         const QString& tag) const
{
    QList<ImageViewportWidget::ExportableMeasurement> out;
    for (const auto& m : m_viewport->measurementController()->forSlice(slice))
        if (isRegionMode(m.mode) && m.tag == tag)
            out.append(m);
    return out;
}

QList<ImageViewportWidget::ExportableMeasurement> StoneAnalysisWindow::searchRegionsForSlice(int slice,
                                                                                           const QString& tag) const
{
    if (slice >= m_series.size())
        return {};
    return outlinesNear(*m_viewport, slice, [&tag](const QString& t) { return t == tag; }, true);
}

bool StoneAnalysisWindow::loadShown(int slice)
{
    if (m_shownSamplerSlice != slice) {
        m_shownSamplerSlice = slice;
        m_shownSampler.load(m_series[slice].filePath, m_series[slice].frameIndex);
    }
    return m_shownSampler.loaded;
}

StoneAnalysisWindow::StoneSlice StoneAnalysisWindow::segmentStoneOnSlice(int slice, const StoneDef& stone)
{
    StoneSlice empty;
    empty.sliceIndex = slice;
    analysis::SliceRegions regions;
    for (const auto& m : searchRegionsForSlice(slice, stone.tag))
        regions.append(toSearchRegion(m));
    if (regions.isEmpty() || !loadShown(slice))
        return empty;
    const db::InstanceRow& row = m_series[slice];
    return analysis::stoneOnSlice(m_shownSampler, slice, regions, m_thresholdBox->value(), row.pixelSpacingX,
                                  row.pixelSpacingY);
}

double StoneAnalysisWindow::skinToStoneDistance(int slice, QPointF centre)
{
    if (slice < 0 || slice >= m_series.size() || !loadShown(slice))
        return -1.0;
    return analysis::skinToStoneDistance(m_shownSampler, m_series[slice], centre);
}

QStringList StoneAnalysisWindow::usedStoneTags() const
{
    QSet<QString> seen;
    for (int i = 0; i < m_viewport->measurementController()->count(); ++i) {
        const auto m = m_viewport->measurementController()->exportable(i);
        if (m && isRegionMode(m->mode) && isStoneTag(m->tag))
            seen.insert(m->tag);
    }
    QStringList out;
    for (const QString& tag : stoneTags())
        if (seen.contains(tag))
            out << tag;
    return out;
}

void StoneAnalysisWindow::refreshAutoContoursForCurrentSlice()
{
    const int c = m_viewport->currentSliceIndex();
    if (m_series.isEmpty() || c < 0 || c >= m_series.size()) {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        return;
    }
    QList<QPolygonF> polygons;
    QList<QColor> colours;
    QStringList parts;
    for (const StoneDef& stone : stoneCatalogue()) {
        const StoneSlice k = segmentStoneOnSlice(c, stone);
        if (k.pixels.isEmpty())
            continue;
        addOutlines(k.pixels, stone.color, &polygons, &colours);
        const QString area = analysis::pixelSpacingUsable(m_series[c])
                                 ? QStringLiteral("%1 мм²").arg(k.areaMm2, 0, 'f', 1)
                                 : QStringLiteral("%1 пикс.").arg(k.pixels.size());
        parts << QStringLiteral("%1: %2, ср. %3 HU").arg(stone.name, area).arg(k.sumHu / k.pixels.size(), 0, 'f', 0);
    }
    if (!polygons.isEmpty()) {
        m_viewport->overlays()->markers()->setAutoDetectedContours(polygons, colours);
        m_sliceLine->setText(QStringLiteral("Срез %1 — %2").arg(c + 1).arg(parts.join(QStringLiteral("; "))));
    } else {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        m_sliceLine->setText(QStringLiteral("Срез %1: камень в области поиска не найден").arg(c + 1));
    }
}

void StoneAnalysisWindow::clearAllRegions()
{
    if (!confirmClear(this, QStringLiteral("Удалить все области на всех срезах?")))
        return;
    m_viewport->measurementController()->clear(false);
    m_saver->clearResults();
    m_segmentation->clearSegmentation();
    refreshAutoContoursForCurrentSlice();
}

bool StoneAnalysisWindow::isComputing() const { return m_pass && m_pass->isRunning(); }

void StoneAnalysisWindow::analyzeStones()
{
    if (isComputing())
        return;
    const QStringList tags = usedStoneTags();
    if (tags.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Анализ конкрементов"),
                                 QStringLiteral("Не размечено ни одной области. Включите «Обводить камень» и обведите "
                                                "камень с запасом."));
        return;
    }
    // One copy of each stone's outlines; the pass decodes each slice once for all stones.
    QList<analysis::RegionSnapshot> own;
    for (const QString& tag : tags)
        own.append(snapshotRegions(*m_viewport, [tag](const QString& t) { return t == tag; }));
    const QList<db::InstanceRow> rows = m_series;
    const double threshold = m_thresholdBox->value();
    m_passTags = tags;
    m_passOutlines = own;
    m_passThreshold = threshold;
    // Past each end of a stone's outlines, its end outline stands on the next few slices: they
    // are only read for how much of the stone's edge they hold.
    const int reach = stoneEdgeReach(rows);
    QList<analysis::RegionSnapshot> edges;
    for (const analysis::RegionSnapshot& s : own) {
        analysis::RegionSnapshot edge(rows.size());
        int lo = -1, hi = -1;
        for (int i = 0; i < s.size(); ++i)
            if (!s[i].isEmpty()) {
                lo = lo < 0 ? i : lo;
                hi = i;
            }
        for (int d = 1; lo >= 0 && d <= reach; ++d) {
            if (lo - d >= 0)
                edge[lo - d] = s[lo];
            if (hi + d < rows.size())
                edge[hi + d] = s[hi];
        }
        edges.append(edge);
    }
    QList<int> slices;
    for (int i = 0; i < rows.size(); ++i)
        for (int t = 0; t < own.size(); ++t)
            if (!analysis::regionsForSlice(own[t], i, true).isEmpty() || !edges[t][i].isEmpty()) {
                slices.append(i);
                break;
            }
    auto work = [rows, own, edges, threshold](int i) {
        SlicePass out;
        // One per thread: its frame-sized buffer is reused slice after slice, not mapped and faulted
        // in anew for each.
        thread_local render::RawPixelSampler sampler;
        const bool readable = sampler.load(rows[i].filePath, rows[i].frameIndex);
        for (int t = 0; t < own.size(); ++t) {
            StoneFinding f;
            f.slice.sliceIndex = i;
            const analysis::SliceRegions& regions = analysis::regionsForSlice(own[t], i, true);
            if (readable && !regions.isEmpty()) {
                // Measured run by run where it is found: no pixel list is made.
                const analysis::StoneSliceSummary m = analysis::stoneSummaryOnSlice(sampler, rows[i], i, regions, threshold);
                f.slice = m.slice;
                if (m.pixelCount > 0) {
                    f.skinMm = m.skinMm;
                    f.feretMm = m.feretMm;
                    f.widthMm = m.widthMm;
                    f.pixelCount = m.pixelCount;
                    f.patientX = m.patientX;
                    f.midlineX = m.midlineX;
                }
            }
            const analysis::SliceRegions& levelsIn = regions.isEmpty() ? edges[t][i] : regions;
            if (readable && !levelsIn.isEmpty()) {
                const analysis::RegionLevels levels = analysis::regionLevels(sampler, levelsIn, threshold);
                f.regionPeakHu = levels.peakHu;
                f.backgroundHu = levels.backgroundHu;
            }
            out.perStone.append(f);
        }
        return out;
    };
    m_pass = startSlicePass<SlicePass>(this, m_computeButton, slices, std::move(work),
                                      [this](const QList<SlicePass>& perSlice) { finishAnalysis(perSlice); });
    // Made while the pool works, not after it.
    ensureReportDialog();
}

void StoneAnalysisWindow::finishAnalysis(const QList<SlicePass>& perSlice)
{
    QList<QList<StoneFinding>> findings(m_passTags.size());
    for (const SlicePass& slice : perSlice)
        for (int t = 0; t < slice.perStone.size() && t < findings.size(); ++t)
            if (slice.perStone[t].pixels() > 0 || !std::isnan(slice.perStone[t].regionPeakHu))
                findings[t].append(slice.perStone[t]);
    const StoneReport report = stoneReportHtml(m_passTags, findings, m_series, m_passThreshold);
    m_saver->setResults(m_series.value(0), report.results);
    // Opened, not waited for: this is the pass's completion.
    if (report.found == 0) {
        m_segmentation->clearSegmentation();
    } else {
        // The stones the report measured, one segment each.
        namespace rs = analysis::regionsegments;
        QList<rs::Family> stones;
        for (const QString& tag : std::as_const(m_passTags))
            for (const StoneDef& d : stoneCatalogue())
                if (d.tag == tag)
                    stones.append({d.tag, d.name, rs::morphologicallyAbnormalStructure(), rs::mass(), d.color});
        m_segmentation->setSegmentation(
            m_series.value(0), [rows = m_series, own = m_passOutlines, stones, threshold = m_passThreshold](
                                   dicom::seg::Segmentation* seg, QString* error) {
                return rs::stoneSegmentation(rows, own, stones, threshold, seg, error);
            });
    }
    if (report.found == 0)
        plaintext::notify(QMessageBox::Information, this, QStringLiteral("Анализ конкрементов"),
                          QStringLiteral("Внутри размеченных областей камень не найден. Проверьте порог "
                                         "плотности и область поиска."));
    else
        showReportDialog(report.html);
    // The report shows in this step, the slice's highlight in the next.
    QTimer::singleShot(0, this, [this] { refreshAutoContoursForCurrentSlice(); });
}

QDialog* StoneAnalysisWindow::ensureReportDialog()
{
    return analysiswindows::ensureReportDialog(
        this, {QStringLiteral("Анализ конкрементов — результат"), QStringLiteral("Конкременты"), 640, 760},
        &m_reportDialog, &m_reportLabel, [this] { exportReport(); });
}

void StoneAnalysisWindow::showReportDialog(const QString& html)
{
    presentReport(ensureReportDialog(), m_reportLabel, html);
}

void StoneAnalysisWindow::exportReport()
{
    exportLabelPng(this, m_reportLabel, QStringLiteral("Stones"), m_title, QStringLiteral("Экспорт анализа конкрементов"),
                   patientHeader(m_series));
}

void StoneAnalysisWindow::closeEvent(QCloseEvent* event)
{
    askBeforeClosing(this, event, m_viewport->measurementController()->count() > 0);
}
