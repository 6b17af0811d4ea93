#include "analysis/PhaseHuTableWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/ContrastPhases.h"
#include "render/VolumeCache.h"
#include "widgets/windowsize.h"
#include "services/jobs.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using SharedVolume = std::shared_ptr<const render::FusionVolume>;

const QColor kRoiColour(80, 200, 255);

// Pool task: the cache's own volume (never null; empty when it cannot be built).
SharedVolume loadPhaseVolume(const QList<db::InstanceRow>& instances)
{
    return render::VolumeCache::getOrBuildSharedFusionVolume(instances, nullptr);
}

int seriesNumberOf(const db::SeriesRow& s)
{
    return s.seriesNumber.toInt(); // a non-numeric number sorts as 0
}

} // namespace

PhaseHuTableWindow::PhaseHuTableWindow(db::Database* database, const QString& studyUid, const QString& seriesUid,
                                       const QList<db::InstanceRow>& instances, int sliceIndex, const QString& title,
                                       QWidget* parent, double windowCenter, double windowWidth)
    : QMainWindow(parent), m_database(database), m_studyUid(studyUid), m_seriesUid(seriesUid), m_instances(instances),
      m_title(title), m_windowCenter(windowCenter), m_windowWidth(windowWidth)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Таблица HU по фазам — %1").arg(title));
    windowsize::resizeWithinScreen(this, 1350, 860);
    setupUi();
    populatePhaseSeries();
    analysiswindows::loadPanel(m_panel, m_instances, sliceIndex, m_title, m_windowCenter, m_windowWidth);
}

void PhaseHuTableWindow::setupUi()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    auto* hint = new QLabel(
        QStringLiteral("1) Отметьте фазы справа и нажмите «Загрузить фазы». 2) Включите «Ставить ROI» и обведите "
                       "образования на этой (базовой) серии — ROI переносится в остальные фазы по координатам в теле. "
                       "3) «Рассчитать» — таблица плотностей, прирост и вымывание."),
        left);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#aaa; padding:2px;"));
    leftLayout->addWidget(hint);
    m_panel = new ImageViewportWidget(left);
    leftLayout->addWidget(m_panel, 1);
    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel(QStringLiteral("ROI:"), left));
    m_shapeBox = new QComboBox(left);
    m_shapeBox->addItems({QStringLiteral("Эллипс"), QStringLiteral("Сглаженный контур")});
    tools->addWidget(m_shapeBox);
    m_roiButton = new QPushButton(QStringLiteral("Ставить ROI"), left);
    m_roiButton->setCheckable(true);
    tools->addWidget(m_roiButton);
    auto* compute = new QPushButton(QStringLiteral("Рассчитать"), left);
    tools->addWidget(compute);
    auto* clear = new QPushButton(QStringLiteral("Удалить все ROI"), left);
    tools->addWidget(clear);
    tools->addStretch();
    leftLayout->addLayout(tools);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(4, 4, 4, 4);
    rightLayout->addWidget(new QLabel(QStringLiteral("<b>Фазы исследования</b>"), right));
    m_phaseTable = new QTableWidget(0, 4, right);
    m_phaseTable->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("Серия"), QStringLiteral("Фаза"), QStringLiteral("Состояние")});
    m_phaseTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_phaseTable->verticalHeader()->hide();
    m_phaseTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_phaseTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_phaseTable->setMaximumHeight(220);
    rightLayout->addWidget(m_phaseTable);
    m_loadButton = new QPushButton(QStringLiteral("Загрузить фазы"), right);
    m_loadButton->setToolTip(QStringLiteral("Загружает отмеченные серии в память (как для Fusion/шторки)"));
    rightLayout->addWidget(m_loadButton);
    rightLayout->addWidget(new QLabel(QStringLiteral("<b>Плотность, HU (среднее ± SD)</b>"), right));
    m_resultsTable = new QTableWidget(right);
    m_resultsTable->verticalHeader()->hide();
    m_resultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rightLayout->addWidget(m_resultsTable, 1);
    m_report = new QTextBrowser(right);
    rightLayout->addWidget(m_report, 1);
    auto* copy = new QPushButton(QStringLiteral("Копировать результат"), right);
    rightLayout->addWidget(copy);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // Stretch factors share out later resizes only; the first split follows them too.
    splitter->setSizes({3 * width() / 5, 2 * width() / 5});
    setCentralWidget(splitter);

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    connect(m_shapeBox, &QComboBox::currentIndexChanged, this, &PhaseHuTableWindow::onRoiShapeChanged);
    connect(m_roiButton, &QPushButton::toggled, this, &PhaseHuTableWindow::onRoiToggled);
    connect(compute, &QPushButton::clicked, this, &PhaseHuTableWindow::recomputeTable);
    connect(clear, &QPushButton::clicked, this, &PhaseHuTableWindow::clearAllRois);
    connect(m_loadButton, &QPushButton::clicked, this, &PhaseHuTableWindow::loadCheckedPhases);
    connect(copy, &QPushButton::clicked, this, &PhaseHuTableWindow::copyResult);
}

void PhaseHuTableWindow::populatePhaseSeries()
{
    QList<db::SeriesRow> series = m_database ? m_database->seriesForStudy(m_studyUid) : QList<db::SeriesRow>();
    QString baseModality;
    const db::SeriesRow* base = nullptr;
    for (const db::SeriesRow& s : series) {
        if (s.seriesInstanceUid == m_seriesUid) {
            baseModality = s.modality;
            break;
        }
    }
    std::stable_sort(series.begin(), series.end(),
                     [](const db::SeriesRow& a, const db::SeriesRow& b) { return seriesNumberOf(a) < seriesNumberOf(b); });
    for (const db::SeriesRow& s : series) {
        if (s.seriesInstanceUid == m_seriesUid)
            base = &s;
    }
    m_entries.clear();
    m_phaseTable->setRowCount(0);
    m_guesses.clear();
    if (base)
        addPhaseRow(base->seriesInstanceUid, m_title, base->seriesDescription, true);
    else
        addPhaseRow(m_seriesUid, m_title, m_title, true);
    for (const db::SeriesRow& s : series) {
        if (s.seriesInstanceUid == m_seriesUid || s.instanceCount < 2 || !s.objectKind.isEmpty())
            continue; // a phase is a series of images
        if (!baseModality.isEmpty() && s.modality != baseModality)
            continue;
        const QString label = QStringLiteral("%1 · %2 (%3 сн.)")
                                  .arg(s.seriesNumber, s.seriesDescription.isEmpty() ? s.modality : s.seriesDescription)
                                  .arg(s.instanceCount);
        addPhaseRow(s.seriesInstanceUid, label, s.seriesDescription, false);
    }
    analysis::assignFallbackPhases(m_guesses);
    for (int row = 0; row < m_phaseTable->rowCount(); ++row) {
        if (auto* box = qobject_cast<QComboBox*>(m_phaseTable->cellWidget(row, 2)))
            box->setCurrentIndex(box->findData(m_guesses.value(row, analysis::Other)));
    }
    m_phaseTable->resizeColumnToContents(0);
    m_phaseTable->resizeColumnToContents(2);
    if (m_phaseTable->rowCount() < 2)
        m_status->setText(QStringLiteral("В исследовании нет других многосрезовых серий той же модальности."));
    else
        m_status->setText(QStringLiteral("Найдено других фаз: %1. Отметьте нужные и нажмите «Загрузить фазы».")
                              .arg(m_phaseTable->rowCount() - 1));
}

void PhaseHuTableWindow::addPhaseRow(const QString& seriesUid, const QString& label, const QString& guessText,
                                     bool isBase)
{
    m_entries.append(PhaseEntry{seriesUid, label, isBase, nullptr, false});
    m_guesses.append(analysis::guessContrastPhase(guessText));
    const int row = m_phaseTable->rowCount();
    m_phaseTable->insertRow(row);
    auto* check = new QTableWidgetItem;
    if (isBase) {
        check->setFlags(Qt::ItemIsEnabled);
        check->setCheckState(Qt::Checked);
    } else {
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        check->setCheckState(Qt::Unchecked);
    }
    m_phaseTable->setItem(row, 0, check);
    // Descriptions come from the files: items show plain text.
    m_phaseTable->setItem(row, 1, new QTableWidgetItem(isBase ? label + QStringLiteral(" (базовая)") : label));
    auto* box = new QComboBox(m_phaseTable);
    for (int phase = 0; phase <= 4; ++phase)
        box->addItem(analysis::contrastPhaseName(phase), phase);
    m_phaseTable->setCellWidget(row, 2, box);
    m_phaseTable->setItem(row, 3, new QTableWidgetItem(isBase ? QStringLiteral("готово") : QString()));
}

void PhaseHuTableWindow::loadCheckedPhases()
{
    int started = 0;
    for (int row = 0; row < m_phaseTable->rowCount() && row < m_entries.size(); ++row) {
        PhaseEntry& entry = m_entries[row];
        const QTableWidgetItem* check = m_phaseTable->item(row, 0);
        if (entry.isBase || entry.loading || entry.volume || !check || check->checkState() != Qt::Checked)
            continue;
        const QList<db::InstanceRow> instances =
            m_database ? m_database->instancesForSeries(entry.seriesUid) : QList<db::InstanceRow>();
        if (instances.isEmpty()) {
            m_phaseTable->item(row, 3)->setText(QStringLiteral("нет срезов"));
            continue;
        }
        entry.loading = true;
        m_phaseTable->item(row, 3)->setText(QStringLiteral("загрузка…"));
        // The watcher is the window's child: closing the window drops the result unseen.
        auto* watcher = new QFutureWatcher<SharedVolume>(this);
        const QString uid = entry.seriesUid;
        connect(watcher, &QFutureWatcher<SharedVolume>::finished, this, [this, watcher, uid] {
            const SharedVolume volume = watcher->result();
            watcher->deleteLater();
            onPhaseVolumeLoaded(uid, volume);
        });
        // Not the global pool: the panel's own image scaling waits on that one.
        watcher->setFuture(jobs::future([instances] { return loadPhaseVolume(instances); }, jobs::Lane::Passes));
        ++started;
    }
    if (started > 0)
        m_status->setText(QStringLiteral("Загрузка фаз: %1…").arg(started));
    else
        m_status->setText(QStringLiteral("Нечего загружать — отметьте фазы флажками (или они уже загружены)."));
}

void PhaseHuTableWindow::onPhaseVolumeLoaded(const QString& seriesUid, const SharedVolume& volume)
{
    for (int row = 0; row < m_entries.size(); ++row) {
        PhaseEntry& entry = m_entries[row];
        if (entry.seriesUid != seriesUid)
            continue;
        entry.loading = false;
        const bool ok = volume && volume->isValid();
        if (ok)
            entry.volume = volume;
        if (QTableWidgetItem* state = m_phaseTable->item(row, 3))
            state->setText(ok ? QStringLiteral("готово") : QStringLiteral("ошибка"));
    }
}

void PhaseHuTableWindow::onRoiToggled(bool checked)
{
    if (checked) {
        m_panel->measurementController()->setPendingContourTag(QStringLiteral("phase_roi"), kRoiColour, true);
        m_panel->setMeasurementMode(m_shapeBox->currentIndex() == 0 ? MeasureEllipseArea : MeasureSmoothContour);
    } else {
        m_panel->measurementController()->setPendingContourTag(QString(), QColor(), false);
        m_panel->setMeasurementMode(MeasurePan);
    }
}

void PhaseHuTableWindow::onRoiShapeChanged(int)
{
    if (m_roiButton->isChecked())
        onRoiToggled(true);
}

void PhaseHuTableWindow::clearAllRois()
{
    m_panel->measurementController()->clear(false);
    m_resultsTable->setRowCount(0);
    m_report->clear();
}

void PhaseHuTableWindow::copyResult()
{
    if (!m_copyText.isEmpty())
        QApplication::clipboard()->setText(m_copyText);
}

void PhaseHuTableWindow::closeEvent(QCloseEvent* event)
{
    analysiswindows::askBeforeClosing(this, event, m_panel->measurementController()->count() > 0);
}

void PhaseHuTableWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A top-level Qt::Window has its own taskbar entry here; only the fit remains.
    m_panel->viewTransform()->fit();
}
