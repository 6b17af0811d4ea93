// The viewer window's anatomical marks: vertebra labels placed by clicks, the MS-lesion lines and
// the jump to a patient point, and the refresh that hands every panel the marks of its plane.
#include "viewer/ViewerWindow.h"

#include "viewer/MsLesionsTracker.h"
#include "viewer/VertebraLabels.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/windowsize.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

vertebralabels::Projection projectionOf(const ImageViewportWidget* panel)
{
    return [panel](const QVector3D& point, double toleranceMm) { return panel->physicalToImagePixel(point, toleranceMm); };
}

} // namespace

bool ViewerWindow::chooseVertebraLabelStart()
{
    QDialog dialog(this);
    windowsize::keepWithinScreen(&dialog);
    dialog.setWindowTitle(QStringLiteral("Метки позвонков"));
    auto* form = new QFormLayout(&dialog);
    auto* first = new QComboBox(&dialog);
    first->addItems(vertebraLabelNames());
    first->setCurrentIndex(std::clamp(vertebraSequence.nextIndex, 0, int(vertebraLabelNames().size()) - 1));
    form->addRow(QStringLiteral("Первая метка:"), first);
    auto* order = new QComboBox(&dialog);
    order->addItem(QStringLiteral("Вниз (к крестцу)"), 1);
    order->addItem(QStringLiteral("Вверх (к черепу)"), -1);
    order->setCurrentIndex(vertebraSequence.step <= 0 ? 1 : 0);
    form->addRow(QStringLiteral("Порядок кликов:"), order);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    vertebraSequence.nextIndex = first->currentIndex();
    vertebraSequence.step = order->currentData().toInt();
    statusBar()->showMessage(
        QStringLiteral("Кликните по телу позвонка %1, затем по следующим по порядку.").arg(first->currentText()), 6000);
    return true;
}

void ViewerWindow::onVertebraLabelClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    const ImageViewportWidget* p = panels.value(viewportIndex);
    if (!p)
        return;
    const vertebralabels::ClickResult result =
        vertebraSequence.click(p->imagePixelToPhysical(imagePixelPos), imagePixelPos, projectionOf(p));
    statusBar()->showMessage(result.message, result.timeoutMs);
    if (result.changed)
        updateAnatomicalMarkers();
}

void ViewerWindow::clearVertebraLabels()
{
    // The click sequence stays: the next click places the label that was due.
    vertebraSequence.labels.clear();
    updateAnatomicalMarkers();
}

MsLesionsTracker* ViewerWindow::msLesions() const { return msLesionsDialog.data(); }

void ViewerWindow::onMsLesionDrawn(int viewportIndex, const QPointF& a, const QPointF& b)
{
    const ImageViewportWidget* p = panels.value(viewportIndex);
    if (!p)
        return;
    const std::optional<QVector3D> pa = p->imagePixelToPhysical(a);
    const std::optional<QVector3D> pb = p->imagePixelToPhysical(b);
    if (!pa || !pb) {
        statusBar()->showMessage(QStringLiteral("Очаги РС: у этой серии нет пространственных координат "
                                                "(ImagePositionPatient/ImageOrientationPatient)."),
                                 5000);
        return;
    }
    // A line shorter than half a millimetre is a slip of the hand.
    if ((*pb - *pa).length() < 0.5f || !msLesionsDialog)
        return;
    bool created = false;
    const int id = msLesionsDialog->addLesionAxis(*pa, *pb, &created);
    statusBar()->showMessage(created ? QStringLiteral("Отмечен очаг №%1.").arg(id)
                                     : QStringLiteral("Линия добавлена к очагу №%1 — размер уточнён.").arg(id),
                             4000);
    if (msLesionsDialog->isHidden())
        msLesionsDialog->show();
}

void ViewerWindow::updateMsLesionMarkers()
{
    for (ImageViewportWidget* p : panels.builtList()) {
        QList<ImageViewportWidget::MsLesionMarker> markers;
        if (!p->loadedInstances().isEmpty() && msLesionsDialog) {
            for (const MsLesion& lesion : msLesionsDialog->lesions()) {
                const QVector3D c = lesion.center();
                const double r = lesion.radiusMm();
                const std::optional<QPointF> q = p->physicalToImagePixel(c, r + 1.0);
                if (!q)
                    continue;
                const std::optional<QVector3D> p0 = p->imagePixelToPhysical(*q);
                const std::optional<QVector3D> p1 = p->imagePixelToPhysical(*q + QPointF(1, 0));
                if (!p0 || !p1)
                    continue;
                const double mmPerPixel = (*p1 - *p0).length();
                const double d = (c - *p0).length();
                const double chord = std::sqrt(std::max(r * r - d * d, 0.0));
                markers << ImageViewportWidget::MsLesionMarker{*q, std::max(0.3 * r, chord) / std::max(mmPerPixel, 0.001),
                                                                QString::number(lesion.id), lesion.id,
                                                                lesion.id == msLesionsDialog->selectedLesionId()};
            }
        }
        p->setMsLesionMarkers(markers);
    }
}

void ViewerWindow::showPatientPoint(const QVector3D& point)
{
    // The 3D cursor's nearest-slice rule, without its markers.
    for (ImageViewportWidget* p : panels.builtList()) {
        // The panel's own order of slices is what setSliceByFraction steps through.
        const QList<db::InstanceRow>& rows = p->loadedInstances();
        if (rows.isEmpty() || p->showsReconstruction() || !rows.first().hasSpatialInfo)
            continue;
        const int nearest = viewersync::nearestSliceAlongNormal(rows, point);
        if (nearest >= 0)
            p->setSliceByFraction(viewersync::sliceFraction(nearest, int(rows.size())));
    }
    updateReferenceLines();
}

void ViewerWindow::updateAnatomicalMarkers()
{
    updateMsLesionMarkers();
    updateLiverSchemeOverlay();
    for (ImageViewportWidget* p : panels.builtList()) {
        if (p->loadedInstances().isEmpty())
            p->setVertebraLabels({});
        else
            p->setVertebraLabels(vertebralabels::shownLabels(vertebraSequence.labels, projectionOf(p)));
    }
}
