// The viewer window's side of the liver-segment scheme: starting and removing it, taking the five
// reference clicks with their prompts, and drawing it on every panel near the scheme's axial plane.
#include "viewer/ViewerWindow.h"

#include "viewer/LiverScheme.h"
#include "viewport/ImageViewportWidget.h"

#include <QAction>
#include <QStatusBar>

#include <cmath>

void ViewerWindow::toggleLiverScheme()
{
    const bool wasActive = liverSchemeActive();
    liverSchemePoints.clear();
    hasPortalPoint = false;
    if (!wasActive) {
        liverSchemeStep = 0;
        updateLiverSchemeOverlay();
        // Mode 23 reaches every panel without moving the tool menu's tick.
        setMeasurementModeOnAllPanels(23);
        showLiverSchemeHint();
        return;
    }
    liverSchemeStep = -1;
    updateLiverSchemeOverlay();
    statusBar()->clearMessage();
    if (QAction* overview = toolActions.value(0))
        overview->trigger();
}

void ViewerWindow::showLiverSchemeHint()
{
    if (liverSchemeStep >= 0 && liverSchemeStep <= 4)
        statusBar()->showMessage(QString::fromUtf8(liverSchemePrompts[liverSchemeStep]));
}

void ViewerWindow::onSchemePointClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    const ImageViewportWidget* p = panels.value(viewportIndex);
    if (!p || liverSchemeStep < 0)
        return;
    const std::optional<QVector3D> at = p->imagePixelToPhysical(imagePixelPos);
    const std::optional<QVector3D> atX = p->imagePixelToPhysical(imagePixelPos + QPointF(1, 0));
    const std::optional<QVector3D> atY = p->imagePixelToPhysical(imagePixelPos + QPointF(0, 1));
    if (!at || !atX || !atY) {
        statusBar()->showMessage(QStringLiteral("Сегменты печени: у этой серии нет пространственных координат "
                                                "(ImagePositionPatient/ImageOrientationPatient)."),
                                 5000);
        return;
    }
    const QVector3D n = QVector3D::crossProduct(*atX - *at, *atY - *at).normalized();
    if (liverSchemeStep == 0) {
        // The veins' confluence is judged on an axial slice; later clicks may use any plane.
        if (std::abs(n.z()) < 0.7f) {
            statusBar()->showMessage(QStringLiteral("Сегменты печени: опорные точки ставятся на АКСИАЛЬНОМ срезе — "
                                                    "откройте аксиальную серию или реконструкцию AX в панели."),
                                     6000);
            return;
        }
        liverSchemeNormal = n;
    }
    if (liverSchemeStep <= 3) {
        liverSchemePoints.append(*at);
    } else {
        portalPoint = *at;
        hasPortalPoint = true;
    }
    ++liverSchemeStep;
    if (liverSchemeStep > 4) {
        liverSchemeStep = -1;
        if (QAction* overview = toolActions.value(0))
            overview->trigger();
        statusBar()->showMessage(QStringLiteral("Схема сегментов печени готова — видна на всех аксиальных срезах."),
                                 6000);
    } else {
        showLiverSchemeHint();
    }
    updateLiverSchemeOverlay();
}

void ViewerWindow::updateLiverSchemeOverlay()
{
    for (ImageViewportWidget* p : panels.builtList()) {
        liverscheme::Overlay overlay;
        const auto o = p->loadedInstances().isEmpty() || liverSchemePoints.isEmpty()
                           ? std::nullopt
                           : p->imagePixelToPhysical(QPointF(0, 0));
        const auto x = o ? p->imagePixelToPhysical(QPointF(1, 0)) : std::nullopt;
        const auto y = o ? p->imagePixelToPhysical(QPointF(0, 1)) : std::nullopt;
        if (o && x && y) {
            const QVector3D n = QVector3D::crossProduct(*x - *o, *y - *o).normalized();
            // Only planes within about 32 degrees of the scheme's axial plane carry it.
            if (std::abs(QVector3D::dotProduct(n, liverSchemeNormal)) >= 0.85f) {
                const double mmPerPixel = std::max(double((*x - *o).length()), 0.001);
                QList<QPointF> pixels;
                for (const QVector3D& point : std::as_const(liverSchemePoints)) {
                    // Any distance from the plane: the scheme is drawn on every slice.
                    const std::optional<QPointF> pixel = p->physicalToImagePixel(point, 1e6);
                    if (!pixel) {
                        pixels.clear();
                        break;
                    }
                    pixels << *pixel;
                }
                if (pixels.size() == liverSchemePoints.size()) {
                    int side = 0;
                    if (hasPortalPoint && pixels.size() >= 4) {
                        if (const auto c = p->imagePixelToPhysical(pixels[0]))
                            side = c->z() >= portalPoint.z() ? 1 : -1;
                    }
                    overlay = liverscheme::schemeOverlay(pixels, p->imageWidth(), p->imageHeight(), mmPerPixel, side);
                }
            }
        }
        p->setSchemeOverlay(overlay.lines, overlay.labels, overlay.points);
    }
}
