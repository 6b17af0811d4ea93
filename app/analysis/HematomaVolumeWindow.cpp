#include "analysis/HematomaVolumeWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "dicom/ReadingObjectFiles.h"
#include "calc/RadioCalcNeuro.h"
#include "viewport/LenientDoubleSpinBox.h"

#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace analysiswindows;

namespace {
const QString kTag = QStringLiteral("hematoma");
bool isHematoma(const QString& tag) { return tag == kTag; }
} // namespace

QList<QStringList> hematomaReportRows(const analysis::HematomaVolume& v)
{
    QList<QStringList> rows;
    rows.reserve(v.slices.size());
    // Without a pixel spacing the area is a count of pixels, and says so.
    for (const analysis::SliceBlood& r : v.slices)
        rows.append({QString::number(r.sliceIndex + 1),
                     v.inMm ? QString::number(r.areaMm2, 'f', 1) : QStringLiteral("%1 пикс.").arg(r.pixelCount),
                     QString::number(r.meanHu, 'f', 0)});
    return rows;
}

QList<dicom::reading::Measurement> hematomaResults(const analysis::HematomaVolume& v)
{
    namespace codes = dicom::reading::codes;
    if (v.largest < 0)
        return {};
    dicom::reading::Measurement m;
    m.trackingId = QStringLiteral("Гематома: объём (планиметрия)");
    m.finding = codes::hematoma();
    // A volume counted in voxels is no volume in cm³: only the density is kept.
    if (v.inMm)
        m.values = {{codes::volume(), v.volumeMl, codes::cubicCentimetre(), {}},
                    {codes::mean(), v.meanHu, codes::hounsfield(), {}}};
    else
        m.values = {{codes::mean(), v.meanHu, codes::hounsfield(), {}}};
    return {m};
}

QString hematomaReportHtml(const analysis::HematomaVolume& v, double lower, double upper, bool withTable)
{
    if (v.largest < 0)
        return {};
    QString html = QStringLiteral("<h3>Объём гематомы</h3>");
    if (!v.inMm) {
        // No length for a pixel or a slice: counts only, and nothing clinical drawn from them.
        html += QStringLiteral("<b>Объём (планиметрия):</b> <span style='font-size:16pt'>%1 вокселей</span><br>")
                    .arg(v.voxels);
        html += QStringLiteral("<b style='color:#c55'>Объём в мл не определён: в серии нет пригодного шага пикселей "
                               "(Pixel Spacing) или шага срезов. Площади — в пикселях, объём — в вокселях; "
                               "заключение не выносится.</b><br><br>");
        html += QStringLiteral("Срезов с кровью: %1, средняя плотность %2 HU<br>")
                    .arg(v.slices.size())
                    .arg(v.meanHu, 0, 'f', 0);
        html += QStringLiteral("Диапазон плотности крови: %1–%2 HU<br><br>").arg(lower, 0, 'f', 0).arg(upper, 0, 'f', 0);
        if (withTable) {
            html += QStringLiteral("<table cellspacing='4'><tr><td><b>Срез</b></td><td><b>Площадь, пикс.</b></td>"
                                   "<td><b>Плотность, HU</b></td></tr>");
            for (const QStringList& row : hematomaReportRows(v))
                html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(row[0], row[1], row[2]);
            html += QStringLiteral("</table>");
        }
        return html;
    }
    html += QStringLiteral("<b>Объём (планиметрия):</b> <span style='font-size:16pt'>%1 мл</span><br>")
                .arg(v.volumeMl, 0, 'f', 1);
    html += QStringLiteral("<b>Интерпретация:</b> %1<br><br>")
                .arg(radiocalc::interpretIchVolume(v.volumeMl).toHtmlEscaped());
    html += QStringLiteral("Срезов с кровью: %1 (шаг %2 мм), средняя плотность %3 HU<br>")
                .arg(v.slices.size())
                .arg(v.stepMm, 0, 'f', 2)
                .arg(v.meanHu, 0, 'f', 0);
    html += QStringLiteral("Для сравнения ABC/2: A = %1 мм, B = %2 мм, C = %3 мм → %4 мл<br>")
                .arg(v.abc.aMm, 0, 'f', 1)
                .arg(v.abc.bMm, 0, 'f', 1)
                .arg(v.abc.cMm, 0, 'f', 1)
                .arg(v.abc.volumeMl, 0, 'f', 1);
    html += QStringLiteral("Диапазон плотности крови: %1–%2 HU<br><br>").arg(lower, 0, 'f', 0).arg(upper, 0, 'f', 0);
    if (withTable) {
        html += QStringLiteral("<table cellspacing='4'><tr><td><b>Срез</b></td><td><b>Площадь, мм²</b></td>"
                               "<td><b>Плотность, HU</b></td></tr>");
        for (const QStringList& row : hematomaReportRows(v))
            html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(row[0], row[1], row[2]);
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral(
        "<br><span style='color:#888'>Планиметрия: объём = Σ площадей крови на срезах × шаг между срезами. Кровь "
        "определяется по диапазону плотности внутри областей, обведённых пользователем; группы пикселей меньше "
        "4 мм² отбрасываются как шум. ABC/2 — метод оценки объёма внутримозговой гематомы, опубликован в журнале "
        "Stroke в 1996 г. Автоматический расчёт, финальная оценка — за врачом.</span>");
    return html;
}

HematomaVolumeWindow::HematomaVolumeWindow(const QList<db::InstanceRow>& rows, int sliceIndex, const QString& title,
                                           QWidget* parent, double windowCenter, double windowWidth)
    : QMainWindow(parent), m_series(rows), m_title(title), m_windowCenter(windowCenter), m_windowWidth(windowWidth)
{
    setupUi();
    setUpLesionWindow(this, QStringLiteral("Объём гематомы — %1").arg(title), m_viewport);
    connect(m_viewport, &ImageViewportWidget::sliceChanged, this,
            &HematomaVolumeWindow::refreshAutoContoursForCurrentSlice);
    m_poll = new QTimer(this);
    m_poll->setInterval(400);
    connect(m_poll, &QTimer::timeout, this, &HematomaVolumeWindow::pollContourChanges);
    m_poll->start();
    loadPanel(m_viewport, m_series, sliceIndex, m_title, m_windowCenter, m_windowWidth);
}

void HematomaVolumeWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    addHint(central, layout,
            QStringLiteral("Включите «Обводить гематому» и грубо, с запасом обведите гематому на срезах — программа сама "
                       "найдёт внутри области кровь (диапазон плотности ниже) и подсветит её красным. Обводить "
                       "каждый срез не обязательно: при включённом заполнении срезы между размеченными используют "
                       "область соседнего. Проверьте подсветку на каждом срезе и нажмите «Рассчитать объём»."));
    m_viewport = new ImageViewportWidget(central);
    layout->addWidget(m_viewport, 1);

    auto* row = new QWidget(central);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new QLabel(QStringLiteral("Метод:"), row));
    m_methodBox = new QComboBox(row);
    m_methodBox->addItems({QStringLiteral("Сглаженный контур"), QStringLiteral("Эллипс")});
    rowLayout->addWidget(m_methodBox);
    rowLayout->addWidget(new QLabel(QStringLiteral("Кровь, HU:"), row));
    auto makeBox = [row](double lo, double hi, double value, const QString& tip) {
        auto* box = new LenientDoubleSpinBox(row);
        box->setRange(lo, hi);
        box->setDecimals(0);
        box->setValue(value);
        box->setToolTip(tip);
        return box;
    };
    m_lowerBox = makeBox(-100, 200, 50,
                        QStringLiteral("Нижняя граница плотности крови. Свежая гематома — обычно 50–90 HU; серое "
                                       "вещество ~35–45 HU, поэтому нижнюю границу ниже 45 HU ставить не "
                                       "рекомендуется. Подострая гематома менее плотная."));
    rowLayout->addWidget(m_lowerBox);
    rowLayout->addWidget(new QLabel(QStringLiteral("–"), row));
    m_upperBox = makeBox(-100, 300, 90, QStringLiteral("Верхняя граница — отсекает кость и кальцинаты."));
    rowLayout->addWidget(m_upperBox);
    m_fillBox = new QCheckBox(QStringLiteral("Заполнять промежуточные срезы"), row);
    m_fillBox->setChecked(true);
    m_fillBox->setToolTip(QStringLiteral("Срезы между первым и последним размеченными, на которых нет своей области, "
                                        "используют область ближайшего размеченного среза."));
    rowLayout->addWidget(m_fillBox);
    m_saver = new StudyResultsSaver(this, QStringLiteral("Гематома"));
    m_segmentation = new SegmentationSaver(this, QStringLiteral("Гематома (сегментация)"));
    const ControlRowTail tail = finishControlRow(this, central, layout, row, rowLayout,
                                                 QStringLiteral("Обводить гематому"),
                                                 QStringLiteral("Рассчитать объём"), m_series);
    m_markingButton = tail.marking;
    m_computeButton = tail.compute;
    m_sliceLine = tail.sliceLine;
    addBesideSliceLine(layout, m_sliceLine, {m_saver->button(), m_segmentation->button()});
    QPushButton* clearButton = tail.clear;

    connect(m_methodBox, &QComboBox::currentIndexChanged, this, [this] { applyPendingMarkingState(); });
    connect(m_lowerBox, &QDoubleSpinBox::valueChanged, this, [this] { refreshAutoContoursForCurrentSlice(); });
    connect(m_upperBox, &QDoubleSpinBox::valueChanged, this, [this] { refreshAutoContoursForCurrentSlice(); });
    connect(m_fillBox, &QCheckBox::toggled, this, [this] { refreshAutoContoursForCurrentSlice(); });
    connect(m_markingButton, &QPushButton::toggled, this, [this](bool on) { onMarkingToggled(on); });
    connect(m_computeButton, &QPushButton::clicked, this, [this] { computeVolume(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearAllRegions(); });
}

double HematomaVolumeWindow::lower() const { return std::min(m_lowerBox->value(), m_upperBox->value()); }
double HematomaVolumeWindow::upper() const { return std::max(m_lowerBox->value(), m_upperBox->value()); }

void HematomaVolumeWindow::applyPendingMarkingState()
{
    if (!m_markingButton->isChecked())
        return;
    m_viewport->measurementController()->setPendingContourTag(kTag, QColor(255, 170, 0), true);
    m_viewport->setMeasurementMode(m_methodBox->currentIndex() == 1 ? MeasureEllipseArea : MeasureSmoothContour);
}

void HematomaVolumeWindow::onMarkingToggled(bool on)
{
    if (on) {
        applyPendingMarkingState();
        return;
    }
    stopMarking(m_viewport);
    refreshAutoContoursForCurrentSlice();
}

void HematomaVolumeWindow::pollContourChanges()
{
    const int c = m_viewport->currentSliceIndex();
    if (c < 0)
        return;
    const double signature = outlineSignature(*m_viewport, c, isHematoma);
    if (signature == m_lastSignature)
        return;
    m_lastSignature = signature;
    refreshAutoContoursForCurrentSlice();
}

QList<ImageViewportWidget::ExportableMeasurement> HematomaVolumeWindow::searchRegionsForSlice(int slice) const
{
    if (slice >= m_series.size())
        return {};
    return outlinesNear(*m_viewport, slice, isHematoma, m_fillBox->isChecked());
}

HematomaVolumeWindow::SliceBlood HematomaVolumeWindow::segmentBloodOnSlice(int slice)
{
    SliceBlood empty;
    empty.sliceIndex = slice;
    if (slice < 0 || slice >= m_series.size())
        return empty;
    analysis::SliceRegions regions;
    for (const auto& m : searchRegionsForSlice(slice))
        regions.append(toSearchRegion(m));
    if (regions.isEmpty())
        return empty;
    if (m_shownSamplerSlice != slice) {
        m_shownSamplerSlice = slice;
        m_shownSampler.load(m_series[slice].filePath, m_series[slice].frameIndex);
    }
    return analysis::bloodOnSlice(m_shownSampler, slice, regions, lower(), upper(),
                                  analysis::pixelAreaMm2(m_series[slice]));
}

void HematomaVolumeWindow::refreshAutoContoursForCurrentSlice()
{
    const int c = m_viewport->currentSliceIndex();
    if (m_series.isEmpty() || c < 0 || c >= m_series.size()) {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        return;
    }
    const SliceBlood r = segmentBloodOnSlice(c);
    if (r.pixelCount > 0) {
        QList<QPolygonF> polygons;
        QList<QColor> colours;
        addOutlines(r.pixels, QColor(255, 60, 60), &polygons, &colours);
        m_viewport->overlays()->markers()->setAutoDetectedContours(polygons, colours);
        const QString area = analysis::pixelSpacingUsable(m_series[c])
                                 ? QStringLiteral("%1 мм²").arg(r.areaMm2, 0, 'f', 1)
                                 : QStringLiteral("%1 пикс. (нет шага пикселей)").arg(r.pixelCount);
        m_sliceLine->setText(QStringLiteral("Срез %1: площадь крови %2, средняя плотность %3 HU")
                                 .arg(c + 1)
                                 .arg(area)
                                 .arg(r.meanHu, 0, 'f', 0));
    } else {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        m_sliceLine->setText(QStringLiteral("Срез %1: кровь в области поиска не найдена").arg(c + 1));
    }
}

void HematomaVolumeWindow::clearAllRegions()
{
    if (!confirmClear(this, QStringLiteral("Удалить все области на всех срезах?")))
        return;
    m_viewport->measurementController()->clear(false);
    m_saver->clearResults();
    m_segmentation->clearSegmentation();
    refreshAutoContoursForCurrentSlice();
}

bool HematomaVolumeWindow::isComputing() const { return m_pass && m_pass->isRunning(); }

void HematomaVolumeWindow::computeVolume()
{
    if (isComputing())
        return;
    // The pass works from a copy of the outlines and bounds; drawing goes on meanwhile.
    const analysis::RegionSnapshot own = snapshotRegions(*m_viewport, isHematoma);
    const bool borrow = m_fillBox->isChecked();
    const QList<db::InstanceRow> rows = m_series;
    m_passLower = lower();
    m_passUpper = upper();
    const double lo = m_passLower, hi = m_passUpper;
    m_passOutlines = own;
    m_passBorrow = borrow;
    QList<int> slices;
    for (int i = 0; i < rows.size(); ++i)
        if (!analysis::regionsForSlice(own, i, borrow).isEmpty())
            slices.append(i);
    // Each slice is counted in place and keeps its own extents: only the largest slice's enter
    // ABC/2, and no pixel list crosses to the GUI thread.
    m_pass = startSlicePass<analysis::SliceBloodSummary>(
        this, m_computeButton, slices,
        [rows, own, borrow, lo, hi](int i) {
            return analysis::bloodSummaryOnSlice(rows[i], i, analysis::regionsForSlice(own, i, borrow), lo, hi);
        },
        [this](const QList<analysis::SliceBloodSummary>& perSlice) { finishVolume(perSlice); });
    // Made while the pool works, not after it.
    ensureReportDialog();
}

void HematomaVolumeWindow::finishVolume(const QList<analysis::SliceBloodSummary>& perSlice)
{
    const analysis::HematomaVolume v = analysis::hematomaVolume(perSlice, m_series);
    m_saver->setResults(m_series.value(0), hematomaResults(v));
    if (v.largest < 0) {
        m_segmentation->clearSegmentation();
    } else {
        // The blood the volume counted, found again from the same outlines and bounds.
        namespace rs = analysis::regionsegments;
        const rs::Family blood{QStringLiteral("hematoma"), QStringLiteral("Гематома"),
                               rs::morphologicallyAbnormalStructure(), rs::hemorrhage(), QColor(255, 60, 60)};
        m_segmentation->setSegmentation(
            m_series.value(0),
            [rows = m_series, own = m_passOutlines, borrow = m_passBorrow, lo = m_passLower, hi = m_passUpper,
             blood](dicom::seg::Segmentation* seg, QString* error) {
                return rs::hematomaSegmentation(rows, own, borrow, lo, hi, blood, seg, error);
            });
    }
    if (v.largest < 0) {
        // The pass's end is no place for an event loop of the box's own.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Объём гематомы"),
                                    QStringLiteral("Кровь не найдена. Включите «Обводить гематому», обведите гематому "
                                                   "с запасом хотя бы на одном срезе и проверьте диапазон плотности "
                                                   "(по умолчанию 50–90 HU)."),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } else {
        showReportDialog(hematomaReportHtml(v, m_passLower, m_passUpper, false));
        m_reportRows->setRows(hematomaReportRows(v));
    }
    // The report shows in this step, the slice's highlight in the next.
    QTimer::singleShot(0, this, [this] { refreshAutoContoursForCurrentSlice(); });
}

QDialog* HematomaVolumeWindow::ensureReportDialog()
{
    if (!m_reportDialog) {
        m_reportRows = new ReportTableModel(
            {QStringLiteral("Срез"), QStringLiteral("Площадь, мм²"), QStringLiteral("Плотность, HU")});
        m_reportDialog = makeTableReportDialog(
            this, {QStringLiteral("Объём гематомы — результат"), QStringLiteral("Объём гематомы"), 600, 700},
            &m_reportLabel, m_reportRows, [this] { exportReport(); });
        prepareHidden(m_reportDialog);
    }
    return m_reportDialog;
}

void HematomaVolumeWindow::showReportDialog(const QString& html)
{
    presentReport(ensureReportDialog(), m_reportLabel, html);
}

void HematomaVolumeWindow::exportReport()
{
    if (!m_reportRows)
        return;
    exportImagePng(this, renderReportWithTable(m_reportLabel, *m_reportRows), QStringLiteral("Hematoma"), m_title,
                   QStringLiteral("Экспорт объёма гематомы"), patientHeader(m_series));
}

void HematomaVolumeWindow::closeEvent(QCloseEvent* event)
{
    askBeforeClosing(this, event, m_viewport->measurementController()->count() > 0);
}
