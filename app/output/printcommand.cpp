#include "output/printcommand.h"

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
    if (layout.sliceSelectionMode() == 0) {
        chosen = panel->selectedInstances();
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
                                                layout.everyNthValue(), layout.totalFramesValue()))
            chosen << series[i];
    }
    if (chosen.isEmpty()) {
        QMessageBox::information(viewer, title, QStringLiteral("Не удалось отобрать снимки для печати."));
        return nullptr;
    }

    int rows = layout.rows();
    int columns = layout.columns();
    if (layout.autoGrid()) {
        const auto grid = PrintPreviewDialog::computeAutoGrid(int(chosen.size()), 1.0, layout.isLandscape());
        rows = grid.first;
        columns = grid.second;
    }
    auto* preview = new PrintPreviewDialog(chosen, panel->seriesOverlayInfo(), panel->currentWindowCentre(),
                                           panel->currentWindowWidth(), rows, columns, viewer,
                                           panel->visibleImageRectNorm(), layout.isLandscape());
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->show();
    return preview;
}

} // namespace printcommand
