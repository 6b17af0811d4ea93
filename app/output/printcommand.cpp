/*
 * Turns the active panel's loaded series into an open print preview. The layout dialog decides
 * which images are taken and on what grid; the choice is held in two parallel lists, the instances
 * and their slice indices in the panel. The slice indices then fetch the panel's measurements, and
 * everything goes to the preview together with the panel's window, visible crop and overlay. Each
 * early return happens before a preview is created.
 */
#include "output/printcommand.h"

#include "output/OutputPanelCalls.h"
#include "output/PageLayoutDialog.h"
#include "output/PrintPreviewDialog.h"
#include "output/printlayout.h"
#include "viewport/ImageViewportWidget.h"

#include <QMessageBox>

namespace printcommand {

PrintPreviewDialog* run(QWidget* viewer, ImageViewportWidget* panel)
{
    const QString title = QStringLiteral("Печать");
    if (!panel || !panel->hasSeriesLoaded()) {
        QMessageBox::information(viewer, title, QStringLiteral("В активной панели нет загруженной серии."));
        return nullptr;
    }
    const QList<db::InstanceRow>& series = panel->loadedInstances();
    PageLayoutDialog layout(int(series.size()), viewer);
    if (layout.exec() != QDialog::Accepted)
        return nullptr;

    QList<db::InstanceRow> chosen;
    QList<int> slices; // the panel's slice index of each chosen image
    // Mode 0 takes the images ticked in the panel; the other modes are computed by
    // printlayout::selectIndices.
    if (layout.sliceSelectionMode() == 0) {
        chosen = panel->printSelection()->selectedInstances();
        // The ticked images come in series order: walk both lists together.
        for (int i = 0, j = 0; i < series.size() && j < chosen.size(); ++i) {
            // Frames of one file share its path, so the frame index is compared too. j advances
            // only on a match, which keeps slices in step with chosen.
            if (series[i].filePath == chosen[j].filePath && series[i].frameIndex == chosen[j].frameIndex) {
                slices << i;
                ++j;
            }
        }
        if (chosen.isEmpty()) {
            QMessageBox::information(
                viewer, title,
                QStringLiteral("Сначала отметьте снимки для печати (чекбокс в углу панели или кнопка \"Выбрать все\"), "
                               "либо выберите другой вариант отбора кадров в этом же диалоге (\"Какие снимки "
                               "печатать\")."));
            return nullptr;
        }
    } else {
        for (int i : printlayout::selectIndices(int(series.size()), layout.sliceSelectionMode(),
                                                layout.everyNthValue(), layout.totalFramesValue())) {
            chosen << series[i];
            slices << i;
        }
    }
    if (chosen.isEmpty()) {
        QMessageBox::information(viewer, title, QStringLiteral("Не удалось отобрать снимки для печати."));
        return nullptr;
    }

    int rows = layout.rows();
    int columns = layout.columns();
    if (layout.autoGrid()) {
        // No image is decoded at this point, so the grid is computed for square images. The pair
        // holds rows first, then columns.
        const auto grid = PrintPreviewDialog::computeAutoGrid(int(chosen.size()), 1.0, layout.isLandscape());
        rows = grid.first;
        columns = grid.second;
    }
    // The panel's measurements print on their images, drawn as the image export draws them.
    QList<QList<PanelExportableMeasurement>> measurements;
    // One entry per slice, in the order of chosen, so an image and its measurements share an
    // index.
    for (int slice : std::as_const(slices))
        measurements << outputpanel::measurementsForSlice(panel, slice);
    auto* preview = new PrintPreviewDialog(chosen, panel->seriesOverlayInfo(), panel->currentWindowCentre(),
                                           panel->currentWindowWidth(), rows, columns, viewer,
                                           panel->viewTransform()->visibleImageRectNorm(), layout.isLandscape(), measurements);
    // show() does not block, so the caller gets the pointer while the window is open; it dangles
    // once the user closes the preview.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->show();
    return preview;
}

} // namespace printcommand
