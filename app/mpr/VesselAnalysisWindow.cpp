/*
 * Measures a vessel's lumen along a given curve and shows the result as a chart, a text summary
 * and cross-sections. The constructor builds the controls and starts the first computation; each
 * later one goes through recompute, which turns the fields into parameters and hands them to a
 * worker thread. When the worker finishes, onProfileComputed stores the profile in m_profile and
 * refreshes the chart, the panel and the summary from it. A click on the chart comes back as a
 * distance along the curve, from which the cross-sections are cut. m_busy keeps a window to one
 * computation at a time.
 */
#include "mpr/VesselAnalysisWindow.h"

#include "calc/RadioCalcNeuro.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/VesselProfileChartWidget.h"
#include "mpr/VesselProfileWorker.h"
#include "services/jobs.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/windowsize.h"
#include "widgets/toolbaroverflow.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kBusyText = QStringLiteral("Считается профиль сосуда…");

// Adds a caption and a spin box to the row. The range goes in before the value, because a Qt spin
// box clamps a value to the range it has at that moment: 500 HU would not survive the default
// upper limit.
LenientDoubleSpinBox* addField(QHBoxLayout* row, QWidget* owner, const QString& label, double lo, double hi,
                               double value, double step, const QString& suffix)
{
    row->addWidget(new QLabel(label, owner));
    auto* box = new LenientDoubleSpinBox(owner);
    box->setRange(lo, hi);
    box->setValue(value);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    row->addWidget(box);
    return box;
}

} // namespace

// The curve is copied and the volume is shared, so the window does not depend on the caller
// keeping either. The window centre and width are used for the pictures, not for finding the lumen
// edge here.
VesselAnalysisWindow::VesselAnalysisWindow(std::shared_ptr<render::FusionVolume> volume,
                                           const QList<std::array<double, 3>>& points, double windowCenter,
                                           double windowWidth, const QString& title, QWidget* parent)
    : QMainWindow(parent)
    , m_volume(std::move(volume))
    , m_points(points)
    , m_windowCenter(windowCenter)
    , m_windowWidth(windowWidth)
    , m_title(title)
{
    // Keeps this a separate top-level window although it may have a parent.
    setWindowFlags(windowFlags() | Qt::Window);
    // The window deletes itself on closing, so an outside pointer to it must be guarded.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Профиль сосуда — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1180, 640);

    QToolBar* bar = addToolBar(QStringLiteral("Параметры"));
    toolbaroverflow::showArrow(bar);
    bar->setMovable(false);
    auto* holder = new QWidget(bar);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(6, 2, 6, 2);
    // Both start at "авто": a fixed 100 HU edge read a 50 % narrowing as 49 %, and a fixed
    // 15 mm section clipped an aorta so that no stenosis was given.
    m_lumenFrom = addField(row, holder, QStringLiteral("Просвет от:"), 0, 3071, 0, 10, QStringLiteral(" HU"));
    // Qt shows the special text when the box stands at its minimum, here 0. "авто" is therefore
    // the value 0, and recompute recognises it by comparing with minimum(); a changed lower limit
    // would move the automatic setting with it.
    m_lumenFrom->setSpecialValueText(QStringLiteral("авто"));
    m_lumenFrom->setToolTip(QStringLiteral(
        "«авто» — край просвета в каждом сечении проводится посередине между плотностью контрастированного "
        "просвета и стенки (по полувысоте), как лежит настоящий размытый край. Число — фиксированный нижний порог "
        "просвета в HU."));
    m_lumenTo = addField(row, holder, QStringLiteral("до:"), -1024, 3071, 500, 10, QStringLiteral(" HU"));
    m_calcium = addField(row, holder, QStringLiteral("Порог кальцината:"), 0, 3071, 130, 10, QStringLiteral(" HU"));
    m_calcium->setToolTip(QStringLiteral(
        "Кальцинатом считаются только пиксели стенки (до 2 мм от просвета) не ниже этого порога и заметно ярче края "
        "просвета — соседние кости и размытый край контраста не в счёт."));
    m_sliceWindow = addField(row, holder, QStringLiteral("Окно среза:"), 0, 200, 0, 1, QStringLiteral(" мм"));
    // The same convention as for the lumen field: the minimum, 0, reads "авто" and is passed on as
    // 0.
    m_sliceWindow->setSpecialValueText(QStringLiteral("авто"));
    m_sliceWindow->setToolTip(QStringLiteral(
        "«авто» — сторона поперечного среза подбирается по сосуду: вдвое больше его наибольшего диаметра. Число — "
        "фиксированная сторона в мм."));
    m_recompute = new QPushButton(QStringLiteral("Пересчитать"), holder);
    row->addWidget(m_recompute);
    row->addStretch();
    m_export = new QPushButton(QStringLiteral("Экспорт отчёта (PNG)"), holder);
    row->addWidget(m_export);
    bar->addWidget(holder);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* column = new QVBoxLayout(left);
    auto* help = new QLabel(left);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color: #aaa; padding: 4px;"));
    help->setText(QStringLiteral(
        "<b>Как пользоваться:</b> кривая берётся с аксиальной панели окна «Сосудистый анализ» — поправьте её там "
        "(перетаскиванием узлов), ЗАХВАТИВ здоровый (не суженный) участок сосуда минимум на 5 мм с КАЖДОЙ стороны — "
        "по ним считается «референсный» (нормальный) диаметр для % стеноза. По умолчанию край просвета и окно среза "
        "подбираются автоматически («авто»); при необходимости задайте диапазон HU просвета под контрастность "
        "конкретного исследования (если график пустой, просвет не найден — попробуйте расширить диапазон) и нажмите "
        "«Пересчитать». На графике: "
        "синяя линия — диаметр вдоль сосуда, ОРАНЖЕВАЯ — сосуд шире «Окна среза» (значение занижено, увеличьте «Окно "
        "среза»), красная пунктирная — место минимального диаметра (среди надёжных точек), зелёная пунктирная — "
        "референсный диаметр, красные засечки снизу — кальцинаты. КЛИКНИТЕ по графику — справа появится увеличенный "
        "поперечный срез сосуда в этой точке (± 1см соседних срезов) — помогает отличить настоящее сужение от "
        "артефакта."));
    column->addWidget(help);
    m_chart = new VesselProfileChartWidget(left);
    column->addWidget(m_chart, 1);
    m_summary = new QLabel(left);
    m_summary->setWordWrap(true);
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setContentsMargins(10, 6, 10, 10);
    column->addWidget(m_summary);
    m_panel = new CrossSectionPanel(splitter);
    splitter->addWidget(left);
    splitter->addWidget(m_panel);
    // Extra width is shared 3 to 2 between the chart side and the cross-sections.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);

    statusBar()->showMessage(kBusyText);

    connect(m_recompute, &QPushButton::clicked, this, &VesselAnalysisWindow::recompute);
    connect(m_export, &QPushButton::clicked, this, &VesselAnalysisWindow::exportReport);
    connect(m_chart, &VesselProfileChartWidget::pointClicked, this, &VesselAnalysisWindow::onChartPointClicked);
    // Must stay last: recompute reads the four fields and disables the button, and its result goes
    // to the chart, the panel and the summary label.
    recompute();
}

VesselAnalysisWindow::~VesselAnalysisWindow() = default;

int VesselAnalysisWindow::liveComputations() { return VesselProfileWorker::liveCount(); }

// Starts a computation with the present field values and returns at once; the result arrives later
// through the worker's finished signal. A call during a running computation is dropped, not
// queued, so changes made to the fields meanwhile need another call.
void VesselAnalysisWindow::recompute()
{
    if (m_busy)
        return;
    // The disabled button stops only the user; the flag also stops code that calls this public
    // method directly.
    m_busy = true;
    m_recompute->setEnabled(false);
    statusBar()->showMessage(kBusyText);

    analysis::VesselProfileParams params;
    params.crossSectionSizeMm = m_sliceWindow->value(); // 0 ("авто"): sized from the vessel
    params.stepMm = 1.0;
    // "авто": contrast surely lies above 150 HU; the edge itself is found per section.
    params.lumenEdgeAtHalfMaximum = m_lumenFrom->value() <= m_lumenFrom->minimum();
    // With the field at 0 the edge mode is on and 150 HU is the lower bound; with 200 in the field
    // the mode is off and 200 HU is the fixed threshold. The upper bound and the calcium threshold
    // are taken from their fields in both modes.
    params.lumenMinHu = params.lumenEdgeAtHalfMaximum ? 150.0 : m_lumenFrom->value();
    params.lumenMaxHu = m_lumenTo->value();
    params.calciumThresholdHu = m_calcium->value();
    params.referenceLengthMm = 5.0;

    // The worker's thread is no child of this window: closing the window (or its parent)
    // mid-computation must not destroy a running thread. It ends itself when the worker is done,
    // and the program's end waits for it.
    auto* worker = new VesselProfileWorker(m_volume, m_points, m_windowCenter, m_windowWidth, params);
    // A shared pointer to the result is taken before the start and captured below, so the profile
    // stays alive even if the worker is gone by the time the handler runs.
    const std::shared_ptr<analysis::VesselProfile> result = worker->result();
    // Connected before the worker starts, so that its end cannot be missed. With this window as
    // the context object the handler runs in the window's thread, and Qt drops the connection if
    // the window is destroyed first.
    connect(worker, &VesselProfileWorker::finished, this, [this, result] {
        m_busy = false;
        m_recompute->setEnabled(true);
        onProfileComputed(std::move(*result));
    });
    jobs::startWorker(worker, &VesselProfileWorker::run, &VesselProfileWorker::finished,
                      QStringLiteral("Vessel profile"));
}

// Takes over a finished profile, failed ones included. The profile is stored first, since the
// summary and later chart clicks read m_profile and not the argument.
void VesselAnalysisWindow::onProfileComputed(const analysis::VesselProfile& profile)
{
    m_profile = profile;
    m_chart->setProfile(m_profile);
    // The cross-sections shown belong to the previous profile, and the chart has just dropped its
    // selection too.
    m_panel->clear();
    updateSummaryLabel();
    if (m_profile.error.isEmpty() && !m_profile.samples.isEmpty())
        statusBar()->showMessage(QStringLiteral("Готово: %1 точек вдоль кривой").arg(m_profile.samples.size()), 5000);
    else
        statusBar()->showMessage(QStringLiteral("Не удалось построить профиль"), 8000);
}

// Rebuilds the whole rich-text summary from m_profile. A profile with an error or without samples
// gives only a red message; otherwise the minimum, the stenosis or the reason for its absence, a
// clipping warning, the calcifications and the disclaimer follow in that order.
void VesselAnalysisWindow::updateSummaryLabel()
{
    const analysis::VesselProfile& p = m_profile;
    if (!p.error.isEmpty() || p.samples.isEmpty()) {
        // The error text is escaped because the label renders rich text, where a "<" in the
        // message would be taken for markup.
        m_summary->setText(QStringLiteral("<span style='color:#e05252'>%1</span>")
                               .arg(p.error.isEmpty() ? QStringLiteral("Профиль не построен") : p.error.toHtmlEscaped()));
        return;
    }
    const int count = int(p.samples.size());
    QString text = QStringLiteral("<b>Минимальный диаметр:</b> %1 мм (на %2 мм от начала кривой) — площадь %3 мм²<br>")
                       .arg(p.minDiameterMm, 0, 'f', 1)
                       .arg(p.minDiameterAtMm, 0, 'f', 1)
                       .arg(p.minAreaMm2, 0, 'f', 1);
    // A reference diameter of 0 means that no healthy stretch was found; a percentage would have
    // nothing to relate to, so advice is shown instead.
    if (p.referenceDiameterMm > 0) {
        text += QStringLiteral("<b>Референсный диаметр</b> (концы кривой): %1 мм — площадь %2 мм²<br>")
                    .arg(p.referenceDiameterMm, 0, 'f', 1)
                    .arg(p.referenceAreaMm2, 0, 'f', 1);
        // The grade is that of the printed (rounded) percentage, so "70%" never reads "50–69%".
        auto line = [](const QString& caption, double percent) {
            // For example 69.6 prints as "70", is read back as 70.0 and is graded as such.
            const QString printed = QString::number(percent, 'f', 0);
            // The three texts go in with one arg call, which replaces the placeholders in a single
            // pass; a percent sign followed by a digit inside an inserted text is not mistaken for
            // a placeholder.
            return QStringLiteral("<b>%1</b> %2% — %3<br>")
                .arg(caption, printed, radiocalc::interpretGenericVesselStenosis(printed.toDouble()).toHtmlEscaped());
        };
        text += line(QStringLiteral("Стеноз по диаметру:"), p.diameterStenosisPercent);
        text += line(QStringLiteral("Стеноз по площади:"), p.areaStenosisPercent);
    } else {
        text += QStringLiteral(
            "<span style='color:#c9a227'>Не удалось определить референсный (здоровый) участок сосуда у концов кривой — % "
            "стеноза не рассчитан. Попробуйте провести кривую с запасом в здоровый сосуд по обе стороны.</span><br>");
    }
    // Clipped points have diameters cut off by the section's frame, so the reader is told how many
    // there are and which side length was too small.
    if (p.clippedCount > 0) {
        text += QStringLiteral(
                    "<span style='color:#c9a227'><b>Внимание:</b> в %1 из %2 точек профиля сосуд шире текущего «Окна "
                    "среза» (%3 мм) — диаметр там занижен обрезкой рамки (на графике эти участки выделены оранжевым) и "
                    "не учтён в минимуме/референсе выше. Увеличьте «Окно среза» и нажмите «Пересчитать» для точной "
                    "оценки.</span><br>")
                    .arg(p.clippedCount)
                    .arg(count)
                    .arg(sectionSizeMm(), 0, 'f', 0);
    }
    // Counts flagged samples over the whole profile, without looking at whether their diameter is
    // valid.
    const int calcified = int(std::count_if(p.samples.begin(), p.samples.end(), [](const auto& s) { return s.calcified; }));
    text += calcified == 0 ? QStringLiteral("<b>Кальцинаты:</b> не обнаружены")
                           : QStringLiteral("<b>Кальцинаты:</b> обнаружены в %1 из %2 точек профиля").arg(calcified).arg(count);
    text += QStringLiteral(
        "<br><span style='color:#888'>Автоматическая оценка по HU-порогу — ориентировочная, не заменяет визуальную "
        "оценку врачом. Пороги стеноза (50/70/90%) приблизительны — клиническая значимость зависит от конкретного "
        "сосудистого бассейна.</span>");
    m_summary->setText(text);
}

// Cuts the cross-sections around the clicked distance. It does nothing without a volume, after a
// failed profile or without a curved picture, because the panel is rebuilt from that picture and
// the volume.
void VesselAnalysisWindow::onChartPointClicked(double distanceMm)
{
    if (!m_volume || !m_profile.error.isEmpty() || m_profile.samples.isEmpty() || m_profile.curvedMpr.image.isNull())
        return;
    // The field shown is wider than the measured section, so the vessel's surroundings are
    // visible: a 30 mm section gives 45 mm, while a 10 mm one would give 15 and is raised to 20.
    const double field = std::max(1.5 * sectionSizeMm(), 20.0);
    m_panel->rebuild(*m_volume, m_profile.curvedMpr, distanceMm, field, m_windowCenter, m_windowWidth);
}

// The side of the section in millimetres, for the clipping warning and the panel's field.
double VesselAnalysisWindow::sectionSizeMm() const
{
    // The field's side; at "авто" the side the profile was sized to.
    if (m_sliceWindow->value() > m_sliceWindow->minimum())
        return m_sliceWindow->value();
    // Until a profile has reported its own size, 40 mm is assumed.
    return m_profile.crossSectionSizeMm > 0.0 ? m_profile.crossSectionSizeMm : 40.0;
}

// Each run of other characters becomes one underscore, so "Aorta, CT 1" turns into "Aorta_CT_1"
// and no slash or colon reaches the file name. The letter ё lies outside the range а-я and is
// replaced as well.
QString VesselAnalysisWindow::proposedReportName(const QString& title, const QDateTime& when)
{
    QString safe = title;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-zА-Яа-я0-9_-]+")), QStringLiteral("_"));
    return QStringLiteral("VesselProfile_%1_%2.png").arg(safe, when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

void VesselAnalysisWindow::exportReport()
{
    // The picture is taken before the dialog opens, so the report shows what was on screen at the
    // request even if a new profile arrives while a name is being chosen. It covers the central
    // widget, without the toolbar and the status bar.
    const QPixmap picture = centralWidget()->grab();
    if (picture.isNull())
        return;
    // An open (not exec'd) dialog: the GUI thread never sits in a nested loop.
    auto* dialog = new QFileDialog(this, QStringLiteral("Экспорт профиля сосуда"),
                                   proposedReportName(m_title, QDateTime::currentDateTime()),
                                   QStringLiteral("PNG изображение (*.png)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The pixmap is captured by value, since this function has returned long before a file is
    // selected.
    connect(dialog, &QFileDialog::fileSelected, this, [this, picture](const QString& path) {
        if (!path.isEmpty())
            saveReport(picture, path);
    });
    dialog->open();
}

// Writes PNG data whatever extension the path has. Success is silent; a failure opens a warning
// that does not block and deletes itself when closed.
void VesselAnalysisWindow::saveReport(const QPixmap& picture, const QString& path)
{
    if (picture.save(path, "PNG"))
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Экспорт"),
                                QStringLiteral("Не удалось сохранить файл."), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
