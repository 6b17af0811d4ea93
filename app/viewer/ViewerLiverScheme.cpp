// The viewer window's side of the liver-segment scheme: the placement's outcomes shown in the
// status bar and the tool choice that goes with them, and the drawing on every panel.
#include "viewer/ViewerWindow.h"

#include "viewer/LiverScheme.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementMode.h"

#include <QAction>
#include <QStatusBar>

void ViewerWindow::toggleLiverScheme()
{
    if (liverScheme.toggle()) {
        updateLiverSchemeOverlay(); // nothing to draw yet
        // The scheme's tool reaches every panel without moving the tool menu's tick.
        setMeasurementModeOnAllPanels(MeasureLiverScheme);
        showLiverSchemeHint();
        return;
    }
    updateLiverSchemeOverlay();
    statusBar()->clearMessage();
    if (QAction* overview = toolAction(MeasurePan))
        overview->trigger();
}

void ViewerWindow::showLiverSchemeHint()
{
    const QString prompt = liverScheme.prompt();
    if (!prompt.isEmpty())
        statusBar()->showMessage(prompt);
}

void ViewerWindow::onSchemePointClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    const ImageViewportWidget* p = panels.value(viewportIndex);
    if (!p || liverScheme.step() < 0)
        return;
    const liverscheme::ClickOutcome outcome = liverScheme.click(p->imagePixelToPhysical(imagePixelPos),
                                                                p->imagePixelToPhysical(imagePixelPos + QPointF(1, 0)),
                                                                p->imagePixelToPhysical(imagePixelPos + QPointF(0, 1)));
    switch (outcome.kind) {
    case liverscheme::ClickOutcome::Ignored:
        return;
    case liverscheme::ClickOutcome::Refused:
        statusBar()->showMessage(outcome.message, outcome.timeoutMs);
        return;
    case liverscheme::ClickOutcome::Finished:
        if (QAction* overview = toolAction(MeasurePan))
            overview->trigger();
        statusBar()->showMessage(outcome.message, outcome.timeoutMs);
        break;
    case liverscheme::ClickOutcome::Taken:
        showLiverSchemeHint();
        break;
    }
    updateLiverSchemeOverlay();
}

void ViewerWindow::updateLiverSchemeOverlay()
{
    for (ImageViewportWidget* p : panels.builtList()) {
        liverscheme::PanelView view;
        view.loaded = !p->loadedInstances().isEmpty();
        view.width = p->imageWidth();
        view.height = p->imageHeight();
        view.toPatient = [p](const QPointF& pixel) { return p->imagePixelToPhysical(pixel); };
        view.toPixel = [p](const QVector3D& point, double toleranceMm) {
            return p->physicalToImagePixel(point, toleranceMm);
        };
        const liverscheme::Overlay overlay = liverScheme.overlayFor(view);
        p->setSchemeOverlay(overlay.lines, overlay.labels, overlay.points);
    }
}
