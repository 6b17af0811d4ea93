/*
 * Handles what the user does in the curved reformat window: clicks on the straightened picture,
 * maximizing a pane, saving and loading the state, and opening the analysis windows. A click is
 * turned into a patient point and a distance along the curve; that distance, m_referenceMm, is
 * shared by the reference line, the cross-section panel and the aorta map. Loading checks the
 * whole file against the open volume first and only then replaces parameters, points and
 * measurements, ending in a rebuild.
 */
#include "mpr/AortaMapSampleProvider.h"
#include "mpr/CrossSectionPanel.h"
#include "mpr/CurveEditorWidget.h"
#include "mpr/CurvedMprControls.h"
#include "mpr/CurvedMprState.h"
#include "mpr/CurvedMprWindow.h"
#include "mpr/EllipseRoiStatistics.h"
#include "mpr/MprViewportWidget.h"
#include "mpr/VesselAnalysisWindow.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// open() returns at once, so callers carry on without waiting for the user. The box therefore has
// to live on the heap and delete itself when closed.
void warn(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

// Takes a position normalised to the picture, 0 to 1 in both directions. The part along the curve
// picks a centreline sample, the part across becomes an offset in millimetres along that sample's
// normal, and the editors are sent to the resulting point.
void CurvedMprWindow::onResultPositionClicked(double x, double y)
{
    if (m_last.centerline.isEmpty() || m_grid.alongCount <= 0)
        return;
    const bool vertical = m_grid.vertical;
    const double along = vertical ? y : x;
    const double across = vertical ? x : y;
    // With 241 samples, 0.5 gives index 120. A click at the far edge, 1.0, would give 241, one
    // past the end, hence the clamp.
    const int k = std::clamp(int(m_grid.alongCount * along), 0, int(m_last.centerline.size()) - 1);
    const double offset = curvedmprdisplay::lateralOffsetMm(m_grid, across);
    const auto& c = m_last.centerline[k];
    const auto& n = m_last.normals[k];
    const std::array<double, 3> p{c[0] + offset * n[0], c[1] + offset * n[1], c[2] + offset * n[2]};
    for (CurveEditorWidget* e : m_editors)
        e->navigateToPhysicalPoint(p);
    // Must be set before the panel is rebuilt, because the rebuild reads the position from this
    // member.
    m_referenceMm = k * m_last.stepMm;
    updateCrossSectionReferenceLine(m_referenceMm);
    rebuildCrossSectionPanelAtLastPosition();
}

// A second call with the same pane restores the four-pane view; a call with another pane switches
// to it directly.
void CurvedMprWindow::toggleMaximizedPane(QWidget* pane)
{
    m_maximized = m_maximized == pane ? nullptr : pane;
    QWidget* panes[4] = {m_editors[0], m_editors[1], m_editors[2], m_result};
    for (QWidget* p : panes)
        p->setVisible(!m_maximized || p == m_maximized);
    if (!m_maximized) {
        // QSplitter shares its space in proportion to these numbers, so equal values mean halves,
        // whatever the real pixel size.
        m_top->setSizes({1000, 1000});
        m_bottom->setSizes({1000, 1000});
        m_vertical->setSizes({1000, 1000});
    } else if (m_maximized == m_editors[0] || m_maximized == m_editors[1]) {
        // Hiding the panes is not enough, as the other row's splitter would still hold its share
        // of the height; it is given zero here.
        m_vertical->setSizes({1, 0});
        m_top->setSizes(m_maximized == m_editors[0] ? QList<int>{1, 0} : QList<int>{0, 1});
    } else {
        m_vertical->setSizes({0, 1});
        m_bottom->setSizes(m_maximized == m_editors[2] ? QList<int>{1, 0} : QList<int>{0, 1});
    }
    // Runs from the event loop, so the fit is computed after the new layout has been applied. The
    // state is read when the timer fires, so after two quick toggles both calls fit the final
    // layout. With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!m_maximized || m_maximized == m_result)
            m_result->resetZoomToFit();
        for (CurveEditorWidget* e : m_editors)
            if (!m_maximized || m_maximized == e)
                e->resetZoomToFit();
    });
}

void CurvedMprWindow::saveState()
{
    // Tested before the file dialog so the user is not asked for a name in vain; saveStateTo()
    // repeats the test for callers that come with a path.
    if (m_points.size() < 2) {
        warn(this, QStringLiteral("Сохранение параметров"),
             QStringLiteral("Недостаточно контрольных точек — нечего сохранять."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить параметры криволинейного MPR"),
                                                      QString(), QStringLiteral("Параметры CPR (*.cprstate.json)"));
    if (!path.isEmpty())
        saveStateTo(path);
}

bool CurvedMprWindow::saveStateTo(const QString& path)
{
    curvedmprstate::State s;
    s.points = m_points;
    if (s.points.size() < 2) {
        warn(this, QStringLiteral("Сохранение параметров"),
             QStringLiteral("Недостаточно контрольных точек — нечего сохранять."));
        return false;
    }
    s.params = m_params;
    s.measurements = m_result->exportMeasurements();
    // The volume's geometry goes into the file so that loading can tell whether the curve belongs
    // to the open series.
    if (m_volume)
        s.volume = m_volume->geometry;
    QString warning;
    if (!curvedmprstate::write(path, curvedmprstate::serialize(s), &warning)) {
        warn(this, QStringLiteral("Сохранение параметров"), warning);
        return false;
    }
    return true;
}

void CurvedMprWindow::loadState()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Загрузить параметры криволинейного MPR"),
                                                      QString(),
                                                      QStringLiteral("Параметры CPR (*.cprstate.json);;Все файлы (*)"));
    if (!path.isEmpty())
        loadStateFrom(path);
}

// All or nothing: each refusal returns before the first member is assigned, so the curve on screen
// stays as it was.
bool CurvedMprWindow::loadStateFrom(const QString& path)
{
    const QString title = QStringLiteral("Загрузка параметров");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(this, title, QStringLiteral("Не удалось открыть файл: %1").arg(path));
        return false;
    }
    // Never read more than a state file can be.
    const QByteArray bytes = file.read(curvedmprstate::kMaxFileBytes + 1);
    curvedmprstate::State s;
    QString warning;
    if (!curvedmprstate::parse(bytes, m_params, s, &warning)) {
        warn(this, title, warning);
        return false;
    }
    // Patient coordinates of another series would put the curve somewhere else in this one.
    if (s.volume && (!m_volume || !curvedmprstate::sameGrid(*s.volume, m_volume->geometry))) {
        warn(this, title, curvedmprstate::otherSeriesWarning());
        return false;
    }
    // A curve whose picture would pass the renderer's cap changes nothing: the size is worked out
    // from the points alone, before anything is built.
    if (m_volume && !curvedmprdisplay::fitsTheCap(*m_volume, s.points, s.params.widthMm, s.params.smoothing, &warning)) {
        warn(this, title, warning);
        return false;
    }
    // The parameters go first because sync() reads them, and the old measurements are cleared
    // before the saved ones are imported. The rebuild comes last, when everything is in place.
    m_params = s.params;
    m_controls->sync();
    for (CurveEditorWidget* e : m_editors)
        e->syncPointPositions(s.points);
    m_points = s.points;
    m_result->clearMeasurements();
    m_result->importMeasurements(s.measurements);
    rebuild(false);
    return true;
}

// The line lies across the curve's direction. At 30 mm of a 120 mm curve it sits at 0.25, measured
// down the picture when the curve runs vertically, otherwise from the left and turned by 90
// degrees.
void CurvedMprWindow::updateCrossSectionReferenceLine(double positionMm)
{
    if (!m_panel || m_last.image.isNull() || m_last.curveLengthMm <= 0)
        return;
    const double f = std::clamp(positionMm / m_last.curveLengthMm, 0.0, 1.0);
    const QColor colour(255, 0, 220);
    if (m_last.vertical)
        m_result->setCrosshairLine1(QPointF(0.5, f), 0.0, colour, true);
    else
        m_result->setCrosshairLine1(QPointF(f, 0.5), M_PI / 2, colour, true);
}

void CurvedMprWindow::rebuildCrossSectionPanelAtLastPosition()
{
    if (!m_volume || !m_volume->isValid() || !m_panel || m_last.image.isNull())
        return;
    m_panel->rebuild(*m_volume, m_last, m_referenceMm, 40.0, m_params.windowCenter, m_params.windowWidth);
}

void CurvedMprWindow::openVesselProfile()
{
    auto* w = new VesselAnalysisWindow(m_volume, m_points, m_params.windowCenter, m_params.windowWidth,
                                       QStringLiteral("Сосудистый анализ"), this);
    w->show();
}

// Keeps a single dialog: while it exists, a further call brings it to the front. Without a factory
// nothing happens.
void CurvedMprWindow::openAortaMap()
{
    if (m_aortaDialog) {
        m_aortaDialog->show();
        m_aortaDialog->raise();
        m_aortaDialog->activateWindow();
        return;
    }
    if (!m_aortaFactory)
        return;
    QPointer<CurvedMprWindow> self(this);
    // The provider reads the window's members each time it is called, so a sample follows the
    // latest reference position and window level. It holds a QPointer, so a call after the window
    // is gone reports an error and returns an empty sample.
    aortamap::SampleProvider provider = [self](QString* error) {
        if (!self) {
            if (error)
                *error = QStringLiteral("Реконструкция ещё не построена.");
            return aortamap::Sample();
        }
        return aortamap::sampleAt(self->m_volume.get(), self->m_last, self->m_referenceMm,
                                  self->m_params.windowCenter, self->m_params.windowWidth, error);
    };
    m_aortaDialog = m_aortaFactory(provider, windowTitle(), this);
    if (m_aortaDialog)
        m_aortaDialog->show();
}

QString CurvedMprWindow::roiStatisticsText(const QList<float>& values, int width, int height, const QRectF& rect)
{
    const mprroi::EllipseStatistics st = mprroi::ellipseStatistics(values, width, height, rect);
    // An ellipse that covers no pixel has no mean or extremes to print.
    if (st.count == 0)
        return QStringLiteral("ROI пуст");
    return QStringLiteral("Mean %1  Min %2  Max %3  SD %4  (n=%5)")
        .arg(st.mean, 0, 'f', 1)
        .arg(st.min, 0, 'f', 0)
        .arg(st.max, 0, 'f', 0)
        .arg(st.sd, 0, 'f', 1)
        .arg(st.count);
}
