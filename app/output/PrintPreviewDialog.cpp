/*
 * Shows a print job page by page and prints all of it, with printlayout::renderPage() making the
 * rasters in tasks that each hold their own copy of the job. For the preview, showPage() starts a
 * task and the finish of pageWatcher displays its raster, or asks again if another page is wanted
 * by then. For printing, printOn() opens the printer and orders page 0; printNextPage() then draws
 * each finished page and orders the next until the last is done. The two chains have separate
 * watchers, so pages can be turned during a print.
 */
#include "output/PrintPreviewDialog.h"
#include "widgets/windowsize.h"
#include "widgets/toolbaroverflow.h"
#include "services/jobs.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

PrintPreviewDialog::PrintPreviewDialog(const QList<db::InstanceRow>& instances, const db::SeriesOverlayInfo& overlay,
                                       double windowCenter, double windowWidth, int rows, int columns,
                                       QWidget* parent, QRectF crop, bool landscape,
                                       const QList<QList<PanelExportableMeasurement>>& measurements)
    : QDialog(parent)
{
    job.instances = instances;
    job.overlay = overlay;
    job.windowCenter = windowCenter;
    job.windowWidth = windowWidth;
    // At least one cell per page, before the page count is worked out from the grid.
    job.rows = std::max(rows, 1);
    job.columns = std::max(columns, 1);
    job.crop = printlayout::normalisedCrop(crop);
    job.landscape = landscape;
    job.measurements = measurements;
    pages = printlayout::pageCount(int(instances.size()), job.rows, job.columns);

    setWindowTitle(QStringLiteral("Предпросмотр печати"));
    windowsize::resizeWithinScreen(this, 1000, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QToolBar;
    toolbaroverflow::showArrow(toolbar);
    printAction = toolbar->addAction(QStringLiteral("Печать…"), this, &PrintPreviewDialog::onPrintClicked);
    toolbar->addSeparator();
    // May ask for a page out of range; showPage() clamps it.
    previousAction = toolbar->addAction(QStringLiteral("◀ Пред. лист"), this, [this] { showPage(current - 1); });
    pageNumber = new QLabel;
    pageNumber->setContentsMargins(8, 0, 8, 0);
    toolbar->addWidget(pageNumber);
    nextAction = toolbar->addAction(QStringLiteral("След. лист ▶"), this, [this] { showPage(current + 1); });
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("Увеличить"), this, [this] { onZoom(1.2); });
    toolbar->addAction(QStringLiteral("Уменьшить"), this, [this] { onZoom(1.0 / 1.2); });
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("Закрыть"), this, &QDialog::accept);
    layout->addWidget(toolbar);

    scrollArea = new QScrollArea;
    scrollArea->setAlignment(Qt::AlignCenter);
    scrollArea->setStyleSheet(QStringLiteral("QScrollArea { background: #808080; border: none; }"));
    pageView = new QLabel;
    pageView->setStyleSheet(QStringLiteral("background: white;"));
    scrollArea->setWidget(pageView);
    layout->addWidget(scrollArea, 1);

    connect(&pageWatcher, &QFutureWatcher<QImage>::finished, this, [this] {
        // pendingPage is the page just rendered, current the one now wanted. If the user goes from
        // page 0 to 1 and on to 2 while 1 is being rendered, the raster of 1 is dropped and 2 is
        // started.
        if (pendingPage != current) {
            // The user moved on while this page was rendered.
            showPage(current);
            return;
        }
        shownRaster = pageWatcher.result();
        shownPage = pendingPage;
        displayRaster();
        emit pageShown(shownPage);
    });
    connect(&printWatcher, &QFutureWatcher<QImage>::finished, this, &PrintPreviewDialog::printNextPage);
    // Called after the watchers are connected, so the first finish has a receiver.
    showPage(0);
}

// Closing the window during a print ends the painter here, while its printer still exists.
// printFinished is not sent in that case.
PrintPreviewDialog::~PrintPreviewDialog()
{
    // Not waited for: render tasks read only the job copy they captured, and a watcher that is
    // gone hears nothing more of its task.
    if (printPainter && printPainter->isActive())
        printPainter->end();
}

QPair<int, int> PrintPreviewDialog::computeAutoGrid(int images, double aspect, bool landscape)
{
    return printlayout::autoGrid(images, aspect, landscape);
}

// Renders in the calling thread and returns the finished raster, unlike showPage().
QImage PrintPreviewDialog::renderPage(int page) const
{
    return printlayout::renderPage(job, page);
}

void PrintPreviewDialog::showPage(int page)
{
    // The clamp needs pages to be at least 1.
    current = std::clamp(page, 0, pages - 1);
    pageNumber->setText(QStringLiteral("Лист %1 из %2").arg(current + 1).arg(pages));
    previousAction->setEnabled(current > 0);
    nextAction->setEnabled(current < pages - 1);
    // The raster is already here, as after a zoom, so it is only scaled again and pageShown is not
    // sent.
    if (shownPage == current) {
        displayRaster();
        return;
    }
    if (pageWatcher.isRunning())
        return; // its finish starts the page now wanted
    pendingPage = current;
    // The task captures local copies and not the dialog, which may be gone before the task ends.
    const printlayout::Job copy = job;
    const int wanted = current;
    pageWatcher.setFuture(jobs::future([copy, wanted] { return printlayout::renderPage(copy, wanted); }));
}

void PrintPreviewDialog::displayRaster()
{
    // No page has been rendered yet; the first finish will call this again.
    if (shownRaster.isNull())
        return;
    // Scaling always starts from the kept raster, so repeated zooming does not add blur. A raster
    // 1000 wide at zoom 1.2 is shown 1200 wide.
    const QSize size(int(std::lround(shownRaster.width() * zoomFactor)), int(std::lround(shownRaster.height() * zoomFactor)));
    const QPixmap pixmap =
        QPixmap::fromImage(shownRaster).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pageView->setPixmap(pixmap);
    pageView->resize(pixmap.size());
}

void PrintPreviewDialog::onZoom(double factor)
{
    // At the limit a step in and a step out no longer cancel: 3.6 × 1.2 is cut to 4.0, and the
    // step back gives about 3.33.
    zoomFactor = std::clamp(zoomFactor * factor, 0.25, 4.0);
    showPage(current);
}

void PrintPreviewDialog::onPrintClicked()
{
    auto chosen = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // Set before the dialog opens so that it starts with the job's orientation.
    chosen->setPageOrientation(job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPrintDialog dialog(chosen.get(), this);
    dialog.setWindowTitle(QStringLiteral("Печать снимков"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    printOn(chosen);
}

void PrintPreviewDialog::printOn(std::shared_ptr<QPrinter> target)
{
    // The printer pointer doubles as the busy mark; it is cleared when a print ends or fails to
    // start.
    if (printer)
        return; // one print at a time
    printer = std::move(target);
    // Set again because the user may have changed it in the print dialog, while the pages are laid
    // out for the job's orientation. It has to come before begin().
    printer->setPageOrientation(job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printPainter = std::make_unique<QPainter>();
    if (!printPainter->begin(printer.get())) {
        // Both are cleared so that a later attempt is not taken for a second print.
        printPainter.reset();
        printer.reset();
        QMessageBox::critical(this, QStringLiteral("Печать"), QStringLiteral("Не удалось начать печать — принтер недоступен."));
        emit printFinished(false);
        return;
    }
    printAction->setEnabled(false);
    printedPages = 0;
    const printlayout::Job copy = job;
    printWatcher.setFuture(jobs::future([copy] { return printlayout::renderPage(copy, 0); }));
}

void PrintPreviewDialog::printNextPage()
{
    if (!printPainter)
        return;
    const QImage page = printWatcher.result();
    // begin() has already opened the first sheet, so a new one is needed only from the second page
    // on.
    if (printedPages > 0)
        printer->newPage();
    const QRect viewport = printPainter->viewport();
    // The printer scales the raster: a high-resolution page is far larger than the raster, and
    // scaling it here would only add memory.
    const QSizeF fit = QSizeF(page.size()).scaled(QSizeF(viewport.size()), Qt::KeepAspectRatio);
    printPainter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Centred in the printable area: a raster of 1000 × 1400 on a viewport of 2000 × 3000 is drawn
    // as 2000 × 2800, with 100 left free above and below.
    printPainter->drawImage(QRectF(QPointF(viewport.x() + (viewport.width() - fit.width()) / 2.0,
                                           viewport.y() + (viewport.height() - fit.height()) / 2.0),
                                   fit),
                            page);
    // After this step the count is also the zero-based index of the next page: with 3 pages, 1 and
    // 2 order another render and 3 ends the print.
    ++printedPages;
    if (printedPages < pages) {
        const printlayout::Job copy = job;
        const int next = printedPages;
        printWatcher.setFuture(jobs::future([copy, next] { return printlayout::renderPage(copy, next); }));
        return;
    }
    const bool ok = printPainter->end();
    // The painter goes before the printer it draws on. Both are cleared before the signal, so a
    // receiver may start another print at once.
    printPainter.reset();
    printer.reset();
    printAction->setEnabled(true);
    emit printFinished(ok);
}
