#include "analysis/CoronaryCalciumWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"
#include "dicom/ReadingObjectFiles.h"
#include "widgets/plaintext.h"
#include "calc/CardiacCalc.h"
#include "calc/RadioCalcCommon.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace analysiswindows;

const QList<CoronaryArtery>& coronaryArteries()
{
    static const QList<CoronaryArtery> table{
        {QStringLiteral("LM"), QStringLiteral("ЛКА (LM)"), QColor(255, 80, 80)},
        {QStringLiteral("LAD"), QStringLiteral("ПНА (LAD)"), QColor(255, 200, 0)},
        {QStringLiteral("LCX"), QStringLiteral("ОА (LCx)"), QColor(80, 200, 255)},
        {QStringLiteral("RCA"), QStringLiteral("ПКА (RCA)"), QColor(120, 255, 120)},
        {QStringLiteral("OTHER"), QStringLiteral("Другое"), QColor(220, 220, 220)},
    };
    return table;
}

QList<dicom::reading::Measurement> coronaryCalciumResults(const analysis::CalciumScore& score)
{
    namespace codes = dicom::reading::codes;
    QList<dicom::reading::Measurement> out;
    // A score without areas in mm² is none to keep.
    if (score.lesionCount <= 0 || !score.inMm)
        return out;
    auto result = [](const QString& id, const dicom::reading::Code& site, double value) {
        dicom::reading::Measurement m;
        m.trackingId = QStringLiteral("Agatston: %1").arg(id);
        m.finding = codes::vascularCalcification();
        m.findingSite = site;
        dicom::reading::NumericValue v{codes::calciumScore(), value, codes::noUnits(), codes::agatstonMethod()};
        m.values.append(v);
        return m;
    };
    const QHash<QString, dicom::reading::Code> sites{
        {QStringLiteral("LM"), codes::leftMainCoronaryArtery()},
        {QStringLiteral("LAD"), codes::leftAnteriorDescendingArtery()},
        {QStringLiteral("LCX"), codes::circumflexArtery()},
        {QStringLiteral("RCA"), codes::rightCoronaryArtery()},
    };
    for (const CoronaryArtery& a : coronaryArteries())
        if (score.count.contains(a.key))
            out.append(result(a.label, sites.value(a.key, codes::coronaryArtery()), score.score.value(a.key)));
    out.append(result(QStringLiteral("всего"), codes::coronaryArtery(), score.total));
    return out;
}

QList<CoronaryLesion> findLesionsInRegion(const render::RawPixelSampler& sampler,
                                          const ImageViewportWidget::ExportableMeasurement& region, double pixelArea,
                                          double lowerLimit)
{
    QList<CoronaryLesion> out;
    for (const render::CalciumLesion& g : analysis::groupsInRegion(sampler, toSearchRegion(region), lowerLimit, 1e300)) {
        const double area = g.pixelCount * pixelArea;
        if (area >= analysis::kCalciumMinAreaMm2)
            out.append({area, g.peakValue, g.pixels, region.tag, {}});
    }
    return out;
}

QString coronaryCalciumReportHtml(const analysis::CalciumScore& score)
{
    if (score.lesionCount <= 0)
        return {};
    // A score that is not a number (a series step that is not one) prints «—», as its category does.
    // Nor does a score of a series without a length for its pixels or slices.
    const auto scoreText = [&score](double v) {
        return score.inMm && radiocalc::isMeasurement(v) ? QString::number(v, 'f', 1) : radiocalc::noVerdictText();
    };
    QString html = QStringLiteral("<b>Очагов найдено автоматически:</b> %1 (в %2 областях поиска)<br><br>")
                       .arg(score.lesionCount)
                       .arg(score.regionCount);
    html += QStringLiteral("<table cellspacing='4'>");
    html += QStringLiteral("<tr><td><b>Артерия</b></td><td><b>Очагов</b></td><td><b>Индекс</b></td></tr>");
    for (const CoronaryArtery& a : coronaryArteries()) {
        if (!score.count.contains(a.key))
            continue;
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                    .arg(a.label)
                    .arg(score.count.value(a.key))
                    .arg(scoreText(score.score.value(a.key)));
    }
    html += QStringLiteral("</table><br>");
    html += QStringLiteral("<b>Суммарный индекс коронарного кальция (Agatston):</b> %1<br>").arg(scoreText(score.total));
    if (score.inMm)
        html += QStringLiteral("<b>Категория риска:</b> %1<br>")
                    .arg(radiocalc::coronaryCalciumInterpretRisk(score.total).toHtmlEscaped());
    else
        html += QStringLiteral("<b>Категория риска:</b> —<br><b style='color:#c55'>Индекс не определён: в серии нет "
                               "пригодного шага пикселей (Pixel Spacing) или шага срезов, площадь очагов в мм² "
                               "неизвестна.</b><br>");
    html += QStringLiteral(
                "<br><span style='color:#888'>Метод Agatston (индекс кальциноза коронарных артерий по "
                "бесконтрастной КТ сердца, предложен в 1990 г.): площадь каждого ОТДЕЛЬНОГО очага ≥130 HU "
                "и ≥1 мм², найденного автоматически внутри размеченных областей на КАЖДОМ срезе, умножается на "
                "вес максимальной плотности очага (130-199→×1, 200-299→×2, 300-399→×3, ≥400→×4) и суммируется "
                "по всем очагам всех срезов. Индекс определён для срезов 3 мм: шаг серии %1 мм, вклад каждого "
                "среза умножен на %2. Очаг, продолжающийся на соседних срезах, считается в числе очагов один раз. "
                "Автоматический расчёт, финальная оценка — за врачом.</span>")
                .arg(score.stepMm, 0, 'f', 2)
                .arg(score.weight, 0, 'f', 2);
    return html;
}

CoronaryCalciumWindow::CoronaryCalciumWindow(const QList<db::InstanceRow>& series, int sliceIndex,
                                             const QString& title, QWidget* parent, double windowCenter,
                                             double windowWidth)
    : QMainWindow(parent), m_series(series), m_title(title), m_windowCenter(windowCenter), m_windowWidth(windowWidth)
{
    setupUi();
    setUpLesionWindow(this, QStringLiteral("Индекс коронарного кальция (Agatston) — %1").arg(title), m_viewport);
    connect(m_viewport, &ImageViewportWidget::sliceChanged, this,
            &CoronaryCalciumWindow::refreshAutoContoursForCurrentSlice);
    loadPanel(m_viewport, m_series, sliceIndex, m_title, m_windowCenter, m_windowWidth);
}

void CoronaryCalciumWindow::setupUi()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    addHint(central, layout,
            QStringLiteral("Листайте срезы колесом мыши, выберите артерию и метод, включите «Обводить очаги» и "
                       "обведите ШИРОКУЮ область вокруг предполагаемого кальцината. Отдельные очаги внутри неё "
                       "(≥130 HU, площадь ≥1 мм²) программа найдёт сама и обведёт пунктиром — они видны сразу после "
                       "«Пересчитать» или при возврате на размеченный срез. Точно обводить край кальцината не "
                       "нужно. Один и тот же кальцинат, видимый на нескольких срезах, — отдельный контур на "
                       "КАЖДОМ срезе, как и считает метод Agatston."));
    m_viewport = new ImageViewportWidget(central);
    layout->addWidget(m_viewport, 1);

    auto* row = new QWidget(central);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new QLabel(QStringLiteral("Артерия:"), row));
    m_arteryBox = new QComboBox(row);
    for (const CoronaryArtery& a : coronaryArteries())
        m_arteryBox->addItem(a.label);
    rowLayout->addWidget(m_arteryBox);
    rowLayout->addWidget(new QLabel(QStringLiteral("Метод:"), row));
    m_methodBox = new QComboBox(row);
    m_methodBox->addItems({QStringLiteral("Эллипс"), QStringLiteral("Сглаженный контур")});
    rowLayout->addWidget(m_methodBox);
    m_markingButton = new QPushButton(QStringLiteral("Обводить очаги"), row);
    m_markingButton->setCheckable(true);
    rowLayout->addWidget(m_markingButton);
    m_recomputeButton = new QPushButton(QStringLiteral("Пересчитать"), row);
    rowLayout->addWidget(m_recomputeButton);
    m_clearButton = new QPushButton(QStringLiteral("Очистить все контуры"), row);
    rowLayout->addWidget(m_clearButton);
    m_saver = new StudyResultsSaver(this, QStringLiteral("Agatston"));
    rowLayout->addWidget(m_saver->button());
    m_segmentation = new SegmentationSaver(this, QStringLiteral("Коронарный кальций (сегментация)"));
    rowLayout->addWidget(m_segmentation->button());
    rowLayout->addStretch();
    layout->addWidget(row);
    setCentralWidget(central);
    statusBar()->showMessage(QStringLiteral("Серия: %1 срезов").arg(m_series.size()));

    connect(m_arteryBox, &QComboBox::currentIndexChanged, this, &CoronaryCalciumWindow::applyPendingMarkingState);
    connect(m_methodBox, &QComboBox::currentIndexChanged, this, &CoronaryCalciumWindow::applyPendingMarkingState);
    connect(m_markingButton, &QPushButton::toggled, this, &CoronaryCalciumWindow::onMarkingToggled);
    connect(m_recomputeButton, &QPushButton::clicked, this, &CoronaryCalciumWindow::recomputeScore);
    connect(m_clearButton, &QPushButton::clicked, this, [this] {
        if (confirmClear(this, QStringLiteral("Удалить ВСЕ размеченные очаги на ВСЕХ срезах?"))) {
            m_viewport->measurementController()->clear(false);
            m_viewport->overlays()->markers()->clearAutoDetectedContours();
            m_saver->clearResults();
            m_segmentation->clearSegmentation();
        }
    });
}

void CoronaryCalciumWindow::onMarkingToggled(bool on)
{
    if (on) {
        applyPendingMarkingState();
        return;
    }
    stopMarking(m_viewport);
}

void CoronaryCalciumWindow::applyPendingMarkingState()
{
    if (!m_markingButton->isChecked())
        return;
    const CoronaryArtery& a = coronaryArteries().at(std::clamp(m_arteryBox->currentIndex(), 0, 4));
    m_viewport->measurementController()->setPendingContourTag(a.key, a.color, true);
    m_viewport->setMeasurementMode(m_methodBox->currentIndex() == 1 ? MeasureSmoothContour : MeasureEllipseArea);
}

namespace {
bool isTagged(const QString& tag) { return !tag.isEmpty(); }
} // namespace

void CoronaryCalciumWindow::refreshAutoContoursForCurrentSlice()
{
    const int i = m_viewport->currentSliceIndex();
    if (m_series.isEmpty() || i < 0 || i >= m_series.size()) {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        return;
    }
    const analysis::SliceRegions regions = regionsOnSlice(*m_viewport, i, isTagged);
    render::RawPixelSampler sampler;
    if (regions.isEmpty() || !sampler.load(m_series[i].filePath, m_series[i].frameIndex)) {
        m_viewport->overlays()->markers()->clearAutoDetectedContours();
        return;
    }
    QList<QPolygonF> polygons;
    QList<QColor> colours;
    for (const CoronaryLesion& lesion :
         analysis::coronaryLesionsOnSlice(sampler, regions, analysis::pixelAreaMm2(m_series[i]))) {
        QColor colour(255, 255, 255);
        for (const CoronaryArtery& a : coronaryArteries())
            if (a.key == lesion.tag)
                colour = a.color;
        addOutlines(lesion.pixels, colour, &polygons, &colours);
    }
    m_viewport->overlays()->markers()->setAutoDetectedContours(polygons, colours);
}

bool CoronaryCalciumWindow::isComputing() const { return m_pass && m_pass->isRunning(); }

void CoronaryCalciumWindow::recomputeScore()
{
    if (isComputing())
        return;
    // The pass reads a copy of the outlines, so drawing goes on while it runs.
    const analysis::RegionSnapshot snapshot = snapshotRegions(*m_viewport, isTagged);
    const QList<db::InstanceRow> rows = m_series;
    QList<int> slices;
    for (int i = 0; i < snapshot.size(); ++i)
        if (!snapshot[i].isEmpty())
            slices.append(i);
    m_pass = startSlicePass<analysis::CalciumSlice>(
        this, m_recomputeButton, slices,
        [rows, snapshot](int i) { return analysis::calciumOnSlice(rows[i], snapshot[i], i); },
        [this](const QList<analysis::CalciumSlice>& perSlice) { finishRecompute(perSlice); });
    // Made while the pool works, not after it.
    ensureReportDialog();
}

void CoronaryCalciumWindow::finishRecompute(const QList<analysis::CalciumSlice>& perSlice)
{
    analysis::CalciumScore score = analysis::sumCalcium(perSlice, analysis::sliceStepMm(m_series));
    score.inMm = analysis::seriesInMm(m_series);
    if (score.lesionCount > 0) {
        m_saver->setResults(m_series.value(0), coronaryCalciumResults(score));
        // The lesions the score counted, one segment per artery.
        namespace rs = analysis::regionsegments;
        QList<rs::Family> arteries;
        for (const CoronaryArtery& a : coronaryArteries())
            arteries.append({a.key, QStringLiteral("Кальцинаты: %1").arg(a.label), rs::morphologicallyAbnormalStructure(),
                             rs::mass(), a.color});
        m_segmentation->setSegmentation(m_series.value(0), [rows = m_series, perSlice, arteries](
                                                                 dicom::seg::Segmentation* seg, QString* error) {
            return rs::calciumSegmentation(rows, perSlice, arteries, seg, error);
        });
        showReportDialog(coronaryCalciumReportHtml(score));
    } else {
        m_saver->clearResults();
        m_segmentation->clearSegmentation();
        // Opened, not waited for: this is the pass's completion.
        plaintext::notify(
            QMessageBox::Information, this, QStringLiteral("Индекс коронарного кальция"),
            score.regionCount > 0
                ? QStringLiteral("Внутри размеченных областей не найдено ни одного очага, отвечающего критериям "
                                 "метода Agatston (плотность ≥130 HU, площадь очага ≥1 мм²). Проверьте область "
                                 "поиска или срез — возможно, кальцинат за её пределами.")
                : QStringLiteral("Не размечено ни одной области поиска. Включите «Обводить очаги» и обведите "
                                 "широкую область вокруг предполагаемого кальцината — сами очаги программа найдёт "
                                 "внутри неё автоматически."));
    }
    // The report shows in this step, the slice's highlight in the next.
    QTimer::singleShot(0, this, [this] { refreshAutoContoursForCurrentSlice(); });
}

QDialog* CoronaryCalciumWindow::ensureReportDialog()
{
    return analysiswindows::ensureReportDialog(this,
                                               {QStringLiteral("Индекс коронарного кальция — результат"),
                                                QStringLiteral("Индекс коронарного кальция (Agatston)"), 640, 700},
                                               &m_reportDialog, &m_reportLabel, [this] { exportReport(); });
}

void CoronaryCalciumWindow::showReportDialog(const QString& html)
{
    presentReport(ensureReportDialog(), m_reportLabel, html);
}

void CoronaryCalciumWindow::exportReport()
{
    exportLabelPng(this, m_reportLabel, QStringLiteral("CoronaryCalcium"), m_title,
                   QStringLiteral("Экспорт индекса коронарного кальция"), patientHeader(m_series));
}

void CoronaryCalciumWindow::closeEvent(QCloseEvent* event)
{
    askBeforeClosing(this, event, m_viewport->measurementController()->count() > 0);
}
