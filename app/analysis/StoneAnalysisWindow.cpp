#include "analysis/StoneAnalysisWindow.h"

#include "analysis/AnalysisWindowKit.h"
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
    : QMainWindow(parent), series_(rows), title_(title), windowCenter_(windowCenter), windowWidth_(windowWidth),
      positions_(analysis::slicePositionsMm(rows))
{
    setupUi();
    setUpLesionWindow(this, QStringLiteral("Анализ конкрементов — %1").arg(title), viewport_);
    connect(viewport_, &ImageViewportWidget::sliceChanged, this,
            &StoneAnalysisWindow::refreshAutoContoursForCurrentSlice);
    poll_ = new QTimer(this);
    poll_->setInterval(400);
    connect(poll_, &QTimer::timeout, this, &StoneAnalysisWindow::pollContourChanges);
    poll_->start();
    loadPanel(viewport_, series_, sliceIndex, title_, windowCenter_, windowWidth_);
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
    viewport_ = new ImageViewportWidget(central);
    layout->addWidget(viewport_, 1);

    auto* row = new QWidget(central);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new QLabel(QStringLiteral("Камень:"), row));
    stoneBox_ = new QComboBox(row);
    stoneBox_->addItem(QStringLiteral("Авто"), autoStoneTag());
    for (const StoneDef& d : stoneCatalogue())
        stoneBox_->addItem(d.name, d.tag);
    stoneBox_->setToolTip(QStringLiteral(
        "«Авто» — каждая новая область получает следующий свободный номер, а если она перекрывается с уже "
        "размеченным камнем на соседних срезах (до 30 мм) — номер этого камня. Выберите номер вручную, чтобы "
        "принудительно отнести следующие области к конкретному камню."));
    rowLayout->addWidget(stoneBox_);
    rowLayout->addWidget(new QLabel(QStringLiteral("Метод:"), row));
    methodBox_ = new QComboBox(row);
    methodBox_->addItems({QStringLiteral("Эллипс"), QStringLiteral("Сглаженный контур")});
    rowLayout->addWidget(methodBox_);
    rowLayout->addWidget(new QLabel(QStringLiteral("Порог, HU:"), row));
    thresholdBox_ = new LenientDoubleSpinBox(row);
    thresholdBox_->setRange(100, 1500);
    thresholdBox_->setDecimals(0);
    thresholdBox_->setSingleStep(10);
    thresholdBox_->setValue(200);
    thresholdBox_->setToolTip(QStringLiteral(
        "Минимальная плотность камня. 200 HU — компромисс: мочекислые камни обычно 200–500 HU. Выше порог — меньше "
        "захват мягких тканей и контраста, но размеры чуть занижаются на краях камня."));
    rowLayout->addWidget(thresholdBox_);
    const ControlRowTail tail = finishControlRow(this, central, layout, row, rowLayout,
                                                 QStringLiteral("Обводить камень"), QStringLiteral("Рассчитать"),
                                                 series_);
    markingButton_ = tail.marking;
    computeButton_ = tail.compute;
    sliceLine_ = tail.sliceLine;
    QPushButton* clearButton = tail.clear;

    connect(stoneBox_, &QComboBox::currentIndexChanged, this, [this] { applyPendingMarkingState(); });
    connect(methodBox_, &QComboBox::currentIndexChanged, this, [this] { applyPendingMarkingState(); });
    connect(thresholdBox_, &QDoubleSpinBox::valueChanged, this, [this] { refreshAutoContoursForCurrentSlice(); });
    connect(markingButton_, &QPushButton::toggled, this, [this](bool on) { onMarkingToggled(on); });
    connect(computeButton_, &QPushButton::clicked, this, [this] { analyzeStones(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearAllRegions(); });
}

bool StoneAnalysisWindow::isStoneTag(const QString& tag) { return stoneTags().contains(tag); }

QRectF StoneAnalysisWindow::regionBoundingRect(const ImageViewportWidget::ExportableMeasurement& m)
{
    return analysis::regionBox(toSearchRegion(m));
}

void StoneAnalysisWindow::applyPendingMarkingState()
{
    if (!markingButton_->isChecked())
        return;
    const QString tag = stoneBox_->currentData().toString();
    QColor colour(200, 200, 200);
    for (const StoneDef& d : stoneCatalogue())
        if (d.tag == tag)
            colour = d.color;
    viewport_->measurementController()->setPendingContourTag(tag, colour, true);
    viewport_->setMeasurementMode(methodBox_->currentIndex() == 0 ? MeasureEllipseArea : MeasureSmoothContour);
}

void StoneAnalysisWindow::onMarkingToggled(bool on)
{
    if (on) {
        applyPendingMarkingState();
        return;
    }
    stopMarking(viewport_);
    refreshAutoContoursForCurrentSlice();
}

void StoneAnalysisWindow::assignAutoStoneNumbers()
{
    const int n = viewport_->measurementController()->count();
    if (n < numberingCursor_) {
        numberingCursor_ = n;
        return;
    }
    for (int e = numberingCursor_; e < n; ++e) {
        int slice = -1;
        const auto m = viewport_->measurementController()->exportable(e, &slice);
        if (!m)
            return; // still being drawn: examined again on the next tick
        numberingCursor_ = e + 1;
        if (m->tag != autoStoneTag() || !isRegionMode(m->mode))
            continue;
        QList<analysis::StoneOutline> outlines;
        for (int i = 0; i < n; ++i) {
            int s = -1;
            const auto other = viewport_->measurementController()->exportable(i, &s);
            analysis::StoneOutline o;
            if (other) {
                o.region = isRegionMode(other->mode);
                o.slice = s;
                o.tag = other->tag;
                o.box = regionBoundingRect(*other);
            }
            outlines.append(o);
        }
        const QString tag = analysis::stoneTagFor(e, outlines, positions_, stoneTags());
        if (tag.isEmpty()) {
            statusBar()->showMessage(
                QStringLiteral("Все %1 номеров камней уже заняты — выберите номер вручную").arg(8), 8000);
            continue;
        }
        const StoneDef& stone = stoneCatalogue().at(int(stoneTags().indexOf(tag)));
        viewport_->measurementController()->retag(e, tag, stone.color);
        statusBar()->showMessage(QStringLiteral("Область отнесена: %1").arg(stone.name), 5000);
        lastSignature_ = -1.0;
    }
}

void StoneAnalysisWindow::pollContourChanges()
{
    assignAutoStoneNumbers();
    const int c = viewport_->currentSliceIndex();
    if (c < 0)
        return;
    const double signature = outlineSignature(*viewport_, c, isStoneTag);
    if (signature == lastSignature_)
        return;
    lastSignature_ = signature;
    refreshAutoContoursForCurrentSlice();
}

QList<ImageViewportWidget::ExportableMeasurement> StoneAnalysisWindow::stoneRegionsOnSlice(int slice,
                                                                                         const QString& tag) const
{
    QList<ImageViewportWidget::ExportableMeasurement> out;
    for (const auto& m : viewport_->measurementController()->forSlice(slice))
        if (isRegionMode(m.mode) && m.tag == tag)
            out.append(m);
    return out;
}

QList<ImageViewportWidget::ExportableMeasurement> StoneAnalysisWindow::searchRegionsForSlice(int slice,
                                                                                           const QString& tag) const
{
    if (slice >= series_.size())
        return {};
    return outlinesNear(*viewport_, slice, [&tag](const QString& t) { return t == tag; }, true);
}

bool StoneAnalysisWindow::loadShown(int slice)
{
    if (shownSamplerSlice_ != slice) {
        shownSamplerSlice_ = slice;
        shownSampler_.load(series_[slice].filePath, series_[slice].frameIndex);
    }
    return shownSampler_.loaded;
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
    const db::InstanceRow& row = series_[slice];
    return analysis::stoneOnSlice(shownSampler_, slice, regions, thresholdBox_->value(), row.pixelSpacingX,
                                  row.pixelSpacingY);
}

double StoneAnalysisWindow::skinToStoneDistance(int slice, QPointF centre)
{
    if (slice < 0 || slice >= series_.size() || !loadShown(slice))
        return -1.0;
    return analysis::skinToStoneDistance(shownSampler_, series_[slice], centre);
}

QStringList StoneAnalysisWindow::usedStoneTags() const
{
    QSet<QString> seen;
    for (int i = 0; i < viewport_->measurementController()->count(); ++i) {
        const auto m = viewport_->measurementController()->exportable(i);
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
    const int c = viewport_->currentSliceIndex();
    if (series_.isEmpty() || c < 0 || c >= series_.size()) {
        viewport_->overlays()->markers()->clearAutoDetectedContours();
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
        parts << QStringLiteral("%1: %2 мм², ср. %3 HU")
                     .arg(stone.name)
                     .arg(k.areaMm2, 0, 'f', 1)
                     .arg(k.sumHu / k.pixels.size(), 0, 'f', 0);
    }
    if (!polygons.isEmpty()) {
        viewport_->overlays()->markers()->setAutoDetectedContours(polygons, colours);
        sliceLine_->setText(QStringLiteral("Срез %1 — %2").arg(c + 1).arg(parts.join(QStringLiteral("; "))));
    } else {
        viewport_->overlays()->markers()->clearAutoDetectedContours();
        sliceLine_->setText(QStringLiteral("Срез %1: камень в области поиска не найден").arg(c + 1));
    }
}

void StoneAnalysisWindow::clearAllRegions()
{
    if (!confirmClear(this, QStringLiteral("Удалить все области на всех срезах?")))
        return;
    viewport_->measurementController()->clear(false);
    refreshAutoContoursForCurrentSlice();
}

bool StoneAnalysisWindow::isComputing() const { return pass_ && pass_->isRunning(); }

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
        own.append(snapshotRegions(*viewport_, [tag](const QString& t) { return t == tag; }));
    const QList<db::InstanceRow> rows = series_;
    const double threshold = thresholdBox_->value();
    passTags_ = tags;
    passThreshold_ = threshold;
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
    pass_ = startSlicePass<SlicePass>(this, computeButton_, slices, std::move(work),
                                      [this](const QList<SlicePass>& perSlice) { finishAnalysis(perSlice); });
    // Made while the pool works, not after it.
    ensureReportDialog();
}

void StoneAnalysisWindow::finishAnalysis(const QList<SlicePass>& perSlice)
{
    QList<QList<StoneFinding>> findings(passTags_.size());
    for (const SlicePass& slice : perSlice)
        for (int t = 0; t < slice.perStone.size() && t < findings.size(); ++t)
            if (slice.perStone[t].pixels() > 0 || !std::isnan(slice.perStone[t].regionPeakHu))
                findings[t].append(slice.perStone[t]);
    const StoneReport report = stoneReportHtml(passTags_, findings, series_, passThreshold_);
    // Opened, not waited for: this is the pass's completion.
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
        &reportDialog_, &reportLabel_, [this] { exportReport(); });
}

void StoneAnalysisWindow::showReportDialog(const QString& html)
{
    presentReport(ensureReportDialog(), reportLabel_, html);
}

void StoneAnalysisWindow::exportReport()
{
    exportLabelPng(this, reportLabel_, QStringLiteral("Stones"), title_, QStringLiteral("Экспорт анализа конкрементов"),
                   patientHeader(series_));
}

void StoneAnalysisWindow::closeEvent(QCloseEvent* event)
{
    askBeforeClosing(this, event, viewport_->measurementController()->count() > 0);
}
