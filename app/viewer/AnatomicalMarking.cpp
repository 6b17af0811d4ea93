/*
 * Turns clicks and drawn lines on the image panels into anatomical marks, and projects those marks
 * back onto the built panels. The clicked panel converts pixels to patient points, which go to the
 * vertebra sequence, the lesion tracker or the liver-scheme placement, and the outcome is reported
 * in the status bar. Lesions live in the tracker, whose change signal drives their redraw, while
 * the labels and the scheme are held here. The update methods compute marks for the plane a panel
 * shows at that moment, so a changed slice or series needs another run.
 */
#include "viewer/AnatomicalMarking.h"

#include "viewer/MsLesionsTracker.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewer/ViewerState.h"
#include "viewer/ViewerSync.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"
#include "widgets/windowsize.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

// The returned function keeps the bare panel pointer, so it must not outlive the panel. Callers
// here build a new one for each use.
vertebralabels::Projection projectionOf(const ImageViewportWidget* panel)
{
    return [panel](const QVector3D& point, double toleranceMm) { return panel->physicalToImagePixel(point, toleranceMm); };
}

} // namespace

AnatomicalMarking::AnatomicalMarking(QWidget* window, ViewerState* state, QStatusBar* status,
                                     MsLesionsTracker* lesions, Hooks hooks)
    : QObject(window)
    , window(window)
    , state(state)
    , status(status)
    , lesions(lesions)
    , hooks(std::move(hooks))
{
    // In this body the names mean the constructor's parameters, not the members. The hooks
    // parameter has already been moved from, so it must not be used here.
    if (lesions) {
        connect(lesions, &MsLesionsTracker::lesionsChanged, this, &AnatomicalMarking::updateMsLesionMarkers);
        connect(lesions, &MsLesionsTracker::showLesionRequested, this, &AnatomicalMarking::showPatientPoint);
    }
}

MsLesionsTracker* AnatomicalMarking::msLesions() const
{
    // The member is a guarded pointer: once the tracker is destroyed this returns null, and the
    // methods below test for that.
    return lesions.data();
}

bool AnatomicalMarking::chooseVertebraLabelStart()
{
    QDialog dialog(window);
    windowsize::keepWithinScreen(&dialog);
    dialog.setWindowTitle(QStringLiteral("Метки позвонков"));
    auto* form = new QFormLayout(&dialog);
    auto* first = new QComboBox(&dialog);
    first->addItems(vertebraLabelNames());
    // The clamp keeps the selection on a real entry when the sequence has run past an end: a next
    // index of -1 opens on the first label.
    first->setCurrentIndex(std::clamp(vertebraSequence.nextIndex, 0, int(vertebraLabelNames().size()) - 1));
    form->addRow(QStringLiteral("Первая метка:"), first);
    auto* order = new QComboBox(&dialog);
    order->addItem(QStringLiteral("Вниз (к крестцу)"), 1);
    order->addItem(QStringLiteral("Вверх (к черепу)"), -1);
    // A step of zero or below selects the second entry, up. The entry data holds the step itself,
    // 1 or -1, which is read back after OK.
    order->setCurrentIndex(vertebraSequence.step <= 0 ? 1 : 0);
    form->addRow(QStringLiteral("Порядок кликов:"), order);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Cancelling leaves the sequence as it was, and false tells the caller that no start was
    // chosen.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Only the next index and the direction change; labels already placed stay.
    vertebraSequence.nextIndex = first->currentIndex();
    vertebraSequence.step = order->currentData().toInt();
    status->showMessage(
        QStringLiteral("Кликните по телу позвонка %1, затем по следующим по порядку.").arg(first->currentText()), 6000);
    return true;
}

void AnatomicalMarking::onVertebraLabelClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    const ImageViewportWidget* p = state->panels.value(viewportIndex);
    if (!p)
        return;
    // The patient point may be empty when the panel has no spatial data, so the raw pixel goes
    // along with it. The message is shown even if the click changed nothing.
    const vertebralabels::ClickResult result =
        vertebraSequence.click(p->imagePixelToPhysical(imagePixelPos), imagePixelPos, projectionOf(p));
    status->showMessage(result.message, result.timeoutMs);
    if (result.changed)
        updateAnatomicalMarkers();
}

void AnatomicalMarking::clearVertebraLabels()
{
    // The click sequence stays: the next click places the label that was due.
    vertebraSequence.labels.clear();
    updateAnatomicalMarkers();
}

void AnatomicalMarking::onMsLesionDrawn(int viewportIndex, const QPointF& a, const QPointF& b)
{
    const ImageViewportWidget* p = state->panels.value(viewportIndex);
    if (!p)
        return;
    const std::optional<QVector3D> pa = p->imagePixelToPhysical(a);
    const std::optional<QVector3D> pb = p->imagePixelToPhysical(b);
    if (!pa || !pb) {
        status->showMessage(QStringLiteral("Очаги РС: у этой серии нет пространственных координат "
                                                "(ImagePositionPatient/ImageOrientationPatient)."),
                                 5000);
        return;
    }
    // A line shorter than half a millimetre is a slip of the hand.
    if ((*pb - *pa).length() < 0.5f || !lesions)
        return;
    bool created = false;
    // The tracker decides whether the line starts a new lesion or is another axis of a known one;
    // created carries that answer and selects the message.
    const int id = lesions->addLesionAxis(*pa, *pb, &created);
    status->showMessage(created ? QStringLiteral("Отмечен очаг №%1.").arg(id)
                                     : QStringLiteral("Линия добавлена к очагу №%1 — размер уточнён.").arg(id),
                             4000);
    if (lesions->isHidden())
        lesions->show();
}

// Treats each lesion as a sphere and draws the circle in which the panel's plane cuts it. With r =
// 5 mm and the plane 3 mm from the centre, the half-chord is sqrt(25 - 9) = 4 mm, which at 0.5 mm
// per pixel gives a radius of 8 pixels.
void AnatomicalMarking::updateMsLesionMarkers()
{
    for (ImageViewportWidget* p : state->panels.builtList()) {
        QList<ImageViewportWidget::MsLesionMarker> markers;
        if (!p->loadedInstances().isEmpty() && lesions) {
            for (const MsLesion& lesion : lesions->lesions()) {
                const QVector3D c = lesion.center();
                const double r = lesion.radiusMm();
                // The extra millimetre of tolerance keeps a lesion visible on planes that just
                // miss its sphere.
                const std::optional<QPointF> q = p->physicalToImagePixel(c, r + 1.0);
                if (!q)
                    continue;
                const std::optional<QVector3D> p0 = p->imagePixelToPhysical(*q);
                // One pixel to the right, mapped to patient space, gives the scale in millimetres
                // per pixel.
                const std::optional<QVector3D> p1 = p->imagePixelToPhysical(*q + QPointF(1, 0));
                if (!p0 || !p1)
                    continue;
                const double mmPerPixel = (*p1 - *p0).length();
                const double d = (c - *p0).length();
                // Within the extra millimetre d can exceed r, and the square root would get a
                // negative number. The chord is then zero and the marker falls back to 0.3 r, so
                // 1.5 mm for a 5 mm lesion.
                const double chord = std::sqrt(std::max(r * r - d * d, 0.0));
                markers << ImageViewportWidget::MsLesionMarker{*q, std::max(0.3 * r, chord) / std::max(mmPerPixel, 0.001),
                                                                QString::number(lesion.id), lesion.id,
                                                                lesion.id == lesions->selectedLesionId()};
            }
        }
        // An empty list is passed on too, so a panel without slices or lesions loses its old
        // markers.
        p->overlays()->markers()->setMsLesionMarkers(markers);
    }
}

void AnatomicalMarking::showPatientPoint(const QVector3D& point)
{
    // The 3D cursor's nearest-slice rule, without its markers.
    for (ImageViewportWidget* p : state->panels.builtList()) {
        // The panel's own order of slices is what setSliceByFraction steps through.
        const QList<db::InstanceRow>& rows = p->loadedInstances();
        if (rows.isEmpty() || p->reconstruction()->isPlaneShown() || !rows.first().hasSpatialInfo)
            continue;
        // The index refers to the panel's own row order, and a negative one means no slice was
        // found, so the panel stays where it is.
        const int nearest = viewersync::nearestSliceAlongNormal(rows, point);
        if (nearest >= 0)
            p->setSliceByFraction(viewersync::sliceFraction(nearest, int(rows.size())));
    }
    // Sent once after the loop, so listeners see the panels in their final positions.
    emit slicesMoved();
}

void AnatomicalMarking::onMsLesionMarkerClicked(int id)
{
    if (!lesions)
        return;
    lesions->selectLesion(id);
    lesions->show();
    lesions->raise();
}

void AnatomicalMarking::updateAnatomicalMarkers()
{
    updateMsLesionMarkers();
    updateLiverSchemeOverlay();
    for (ImageViewportWidget* p : state->panels.builtList()) {
        if (p->loadedInstances().isEmpty())
            p->overlays()->markers()->setVertebraLabels({});
        else
            p->overlays()->markers()->setVertebraLabels(vertebralabels::shownLabels(vertebraSequence.labels, projectionOf(p)));
    }
}

// ---- Liver-segment scheme: the placement's outcomes in the status bar and the tool choice that
// goes with them, and the drawing on every panel.

void AnatomicalMarking::toggleLiverScheme()
{
    // A true result means placement has begun; otherwise the scheme was switched off and the pan
    // tool comes back.
    if (liverScheme.toggle()) {
        updateLiverSchemeOverlay(); // nothing to draw yet
        // The scheme's tool reaches every panel without moving the tool menu's tick.
        if (hooks.modeOnAllPanels)
            hooks.modeOnAllPanels(MeasureLiverScheme);
        showLiverSchemeHint();
        return;
    }
    updateLiverSchemeOverlay();
    status->clearMessage();
    if (hooks.overview)
        hooks.overview();
}

void AnatomicalMarking::showLiverSchemeHint()
{
    const QString prompt = liverScheme.prompt();
    // Without a timeout the prompt stays until another message replaces it or it is cleared.
    if (!prompt.isEmpty())
        status->showMessage(prompt);
}

void AnatomicalMarking::onSchemePointClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    const ImageViewportWidget* p = state->panels.value(viewportIndex);
    // A negative step means no point is being waited for.
    if (!p || liverScheme.step() < 0)
        return;
    // The neighbours one pixel right and one pixel down give the placement the image's row and
    // column directions in patient space.
    const liverscheme::ClickOutcome outcome = liverScheme.click(p->imagePixelToPhysical(imagePixelPos),
                                                                p->imagePixelToPhysical(imagePixelPos + QPointF(1, 0)),
                                                                p->imagePixelToPhysical(imagePixelPos + QPointF(0, 1)));
    switch (outcome.kind) {
    case liverscheme::ClickOutcome::Ignored:
        return;
    case liverscheme::ClickOutcome::Refused:
        status->showMessage(outcome.message, outcome.timeoutMs);
        return;
    case liverscheme::ClickOutcome::Finished:
        // The hook runs before the message, so nothing it writes to the status bar can cover the
        // outcome.
        if (hooks.overview)
            hooks.overview();
        status->showMessage(outcome.message, outcome.timeoutMs);
        break;
    case liverscheme::ClickOutcome::Taken:
        showLiverSchemeHint();
        break;
    }
    updateLiverSchemeOverlay();
}

void AnatomicalMarking::updateLiverSchemeOverlay()
{
    for (ImageViewportWidget* p : state->panels.builtList()) {
        liverscheme::PanelView view;
        view.loaded = !p->loadedInstances().isEmpty();
        view.width = p->imageWidth();
        view.height = p->imageHeight();
        // These functions borrow the panel pointer and are meant for this one overlayFor call.
        view.toPatient = [p](const QPointF& pixel) { return p->imagePixelToPhysical(pixel); };
        view.toPixel = [p](const QVector3D& point, double toleranceMm) {
            return p->physicalToImagePixel(point, toleranceMm);
        };
        const liverscheme::Overlay overlay = liverScheme.overlayFor(view);
        p->overlays()->markers()->setSchemeOverlay(overlay.lines, overlay.labels, overlay.points);
    }
}

bool AnatomicalMarking::liverSchemePromptDue() const
{
    const ImageViewportWidget* active = state->panels.value(state->activeIndex);
    return liverScheme.step() >= 0 && active && panelcalls::measurementMode(active) == MeasureLiverScheme;
}
