#pragma once
// Preview and printing of chosen images of one series, laid out on A4 page rasters (printlayout).
// Pages are rendered on pool threads; the window shows one page at a time with zoom and prints
// every page through the platform print dialog. Non-modal; the viewer deletes it on close.

#include "db/InstanceRow.h"
#include "output/printlayout.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRectF>

#include <memory>

class QAction;
class QLabel;
class QPrinter;
class QScrollArea;

class PrintPreviewDialog : public QDialog {
    Q_OBJECT
public:
    PrintPreviewDialog(const QList<db::InstanceRow>& instances, const db::SeriesOverlayInfo& overlay,
                       double windowCenter, double windowWidth, int rows, int columns, QWidget* parent = nullptr,
                       QRectF crop = QRectF(0.0, 0.0, 1.0, 1.0), bool landscape = false,
                       const QList<QList<PanelExportableMeasurement>>& measurements = {});
    ~PrintPreviewDialog() override;

    static QPair<int, int> computeAutoGrid(int images, double aspect, bool landscape);

    QImage renderPage(int page) const;
    int currentPage() const { return current; }
    int pageCount() const { return pages; }
    double zoom() const { return zoomFactor; }
    // True once the shown page's raster is on screen.
    bool isPageShown() const { return shownPage == current; }

    // Prints every page on a printer that is already set up (the print dialog's answer, or a PDF
    // file). Pages are rendered off the GUI thread and painted one per event-loop turn;
    // printFinished reports the outcome.
    void printOn(std::shared_ptr<QPrinter> printer);

public slots:
    void showPage(int page);
    void onZoom(double factor);
    void onPrintClicked();

signals:
    void pageShown(int page);
    void printFinished(bool ok);

private:
    void displayRaster();
    void printNextPage();

    printlayout::Job job;
    int current = 0;
    int pages = 1;
    double zoomFactor = 1.0;

    QLabel* pageView = nullptr;
    QScrollArea* scrollArea = nullptr;
    QLabel* pageNumber = nullptr;
    QAction* previousAction = nullptr;
    QAction* nextAction = nullptr;
    QAction* printAction = nullptr;

    // The shown page: rendered once, scaled again on zoom.
    QFutureWatcher<QImage> pageWatcher;
    int pendingPage = -1;
    int shownPage = -1;
    QImage shownRaster;

    // A print in progress.
    QFutureWatcher<QImage> printWatcher;
    std::shared_ptr<QPrinter> printer;
    std::unique_ptr<class QPainter> printPainter;
    int printedPages = 0;
};
