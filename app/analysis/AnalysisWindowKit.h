#pragma once
// What every single-series analysis window shares: reading the panel's outlines into
// plain records, the result dialog, the PNG export, the clear question and the first-show fit.

#include "analysis/LesionRegions.h"
#include "db/InstanceRow.h"
#include "viewport/ImageViewportWidget.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QFutureWatcher>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>

class QBoxLayout;
class QCloseEvent;
class QDialog;
class QThreadPool;
class QLabel;
class QMainWindow;
class QTableView;

namespace analysiswindows {

// The pool series passes run on. Not the global one: Qt's own image scaling waits for threads of
// the global pool, so a pass filling it would freeze the panel's painting until it ends. The
// pool belongs to the application and ends with it.
QThreadPool* passPool();
// The pool the lesion windows' series passes run on: as wide as the machine, since the user waits
// for the pass with nothing else to do. Kept apart from passPool so that a pass never queues
// behind another window's loading.
QThreadPool* slicePassPool();

// Ellipse area, polygon and smoothed contour are outlines; other tools are not.
bool isRegionMode(MeasurementMode mode);
analysis::SearchRegion toSearchRegion(const ImageViewportWidget::ExportableMeasurement& m);

// The outlines of one slice whose tag passes the filter, in the panel's order.
analysis::SliceRegions regionsOnSlice(const ImageViewportWidget& panel, int slice,
                                      const std::function<bool(const QString&)>& tagFilter);
// The same for every slice of the panel's series: what a pass over the series works from.
analysis::RegionSnapshot snapshotRegions(const ImageViewportWidget& panel,
                                         const std::function<bool(const QString&)>& tagFilter);

// The panel texts of a series as the viewer shows them: patient, study and series from the first
// file's header, the title as the series description.
db::SeriesOverlayInfo seriesOverlay(const QList<db::InstanceRow>& rows, const QString& title);
// The patient line an exported picture carries: name, ID and study date as the viewer writes them.
QString patientHeader(const QList<db::InstanceRow>& rows);
// For a window handed no series (the aorta map of a curved reformat): the patient line of the
// first image panel showing a patient in the windows it was opened from.
QString patientHeaderAbove(const QWidget* widget);
// The picture under a band holding the header line; the picture alone when the header is empty.
QImage withPatientHeader(const QImage& picture, const QString& header);

// Loads the series into the panel with the viewer's texts (the title as series description),
// opens the slice clamped into the series and applies the window only when its width is above 0.
void loadPanel(ImageViewportWidget* panel, const QList<db::InstanceRow>& rows, int slice, const QString& title,
               double windowCentre, double windowWidth);

// Unit squares of the pixels joined into their outlines, each with the colour.
void addOutlines(const QList<QPoint>& pixels, const QColor& colour, QList<QPolygonF>* polygons,
                 QList<QColor>* colours);

// "<prefix>_<title with every run outside [A-Za-zА-Яа-я0-9_-] as _>_<yyyyMMdd_HHmmss>.png"
QString exportFileName(const QString& prefix, const QString& title, const QDateTime& when);

struct ReportDialogLook {
    QString title;
    QString section; // report-draft section title
    int maxWidth = 640;
    int maxHeight = 700;
};
// The non-modal result dialog with its selectable rich-text label, registered once as a
// report-draft section; the export button calls onExport.
QDialog* makeReportDialog(QMainWindow* owner, const ReportDialogLook& look, QLabel** label,
                          std::function<void()> onExport);
// Sets the text and shows, raises and activates the dialog.
void presentReport(QDialog* dialog, QLabel* label, const QString& html);

// Grabs the label and offers to save it as PNG under the patient header; a null grab or a
// cancelled dialog does nothing.
void exportLabelPng(QWidget* parent, QLabel* label, const QString& prefix, const QString& title,
                    const QString& caption, const QString& header);

// The "Очистить" question; true on Yes.
bool confirmClear(QWidget* parent, const QString& question);

// Closing a window drops its outlines and results: with something to lose (and the program not
// quitting) the user is asked first; true when the window may close. The question is a modal box
// that tests answer through QApplication::activeModalWidget.
bool mayClose(QWidget* window, bool somethingToLose);
// For a closeEvent: the event is ignored when the user keeps the window.
void askBeforeClosing(QWidget* window, QCloseEvent* event, bool somethingToLose);

// ---- what the lesion windows share ----

// A top-level window deleted on close, titled and sized as the lesion windows are, whose panel
// is fitted to the view when the window first shows and draws outlines before it edits them.
void setUpLesionWindow(QMainWindow* window, const QString& title, ImageViewportWidget* panel);
// The grey hint line above the panel.
QLabel* addHint(QWidget* parent, QBoxLayout* layout, const QString& text);
// The end of a lesion window's control row: the marking switch, the compute and clear buttons and
// a stretch go into rowLayout, the row into layout; the slice line goes under the row, drawn in
// the palette's text colour so that it reads on light and dark palettes alike; the status bar
// names the series' size and step, and central becomes the window's central widget.
struct ControlRowTail {
    QPushButton* marking = nullptr;
    QPushButton* compute = nullptr;
    QPushButton* clear = nullptr;
    QLabel* sliceLine = nullptr;
};
ControlRowTail finishControlRow(QMainWindow* window, QWidget* central, QBoxLayout* layout, QWidget* row,
                                QBoxLayout* rowLayout, const QString& markingText, const QString& computeText,
                                const QList<db::InstanceRow>& series);
// The save buttons beside the slice line, right-aligned: the control row stays within a laptop's
// screen.
void addBesideSliceLine(QBoxLayout* layout, QLabel* sliceLine, const QList<QWidget*>& buttons);

// Marking off: no pending tag, the panel back to panning.
void stopMarking(ImageViewportWidget* panel);

// The outlines passing the filter on slice, or when it has none and borrowing is on, those of
// the nearer outlined neighbour (the lower one on a tie); nothing outside the outlined range.
QList<ImageViewportWidget::ExportableMeasurement>
outlinesNear(const ImageViewportWidget& panel, int slice, const std::function<bool(const QString&)>& tagFilter,
             bool borrow);
// A number that changes when an outline passing the filter is drawn, moved, retagged or removed
// on slice; polled, since the panel signals none of these.
double outlineSignature(const ImageViewportWidget& panel, int slice,
                        const std::function<bool(const QString&)>& tagFilter);

// A series pass: work runs for each slice on the slice pass pool from what it captured (a snapshot,
// never the panel); the button is off meanwhile; done gets the results in slice order on the GUI
// thread. The watcher is the owner's child: a window closed during the pass drops its result.
template <typename Result, typename Work>
QFutureWatcher<Result>* startSlicePass(QObject* owner, QPushButton* button, const QList<int>& slices, Work work,
                                       std::function<void(const QList<Result>&)> done)
{
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, button, done] {
        watcher->deleteLater();
        button->setEnabled(true);
        done(watcher->future().results());
    });
    button->setEnabled(false);
    watcher->setFuture(QtConcurrent::mapped(slicePassPool(), slices, std::move(work)));
    return watcher;
}

// Creates the report dialog on first use, then sets the text and presents it.
void showReport(QMainWindow* owner, const ReportDialogLook& look, QDialog** dialog, QLabel** label,
                const QString& html, std::function<void()> onExport);
// Creates the report dialog when there is none yet and readies it hidden (platform window, style,
// layout), so that showing it after a pass costs a paint. A pass calls it while the pool works.
QDialog* ensureReportDialog(QMainWindow* owner, const ReportDialogLook& look, QDialog** dialog, QLabel** label,
                            std::function<void()> onExport);
// Readies a hidden dialog as above.
void prepareHidden(QDialog* dialog);

// Rows of text cells under fixed headers: a long per-slice list is shown by a view that lays
// out only the rows in sight, where a rich-text table of hundreds of rows would be laid out
// whole on the GUI thread.
class ReportTableModel : public QAbstractTableModel {
public:
    explicit ReportTableModel(QStringList headers, QObject* parent = nullptr);
    void setRows(QList<QStringList> rows);
    const QList<QStringList>& rows() const { return m_rows; }
    // Tab-separated header and rows, one a line.
    QString plainText() const;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
};

// The report dialog with a table under its text. The report draft takes the text and the table's
// rows; the PNG export draws the text and every row, not only those in sight.
QDialog* makeTableReportDialog(QMainWindow* owner, const ReportDialogLook& look, QLabel** label,
                               ReportTableModel* model, std::function<void()> onExport);
// The label and every row of the model drawn into one picture, the rows as a plain table.
QImage renderReportWithTable(QLabel* label, const ReportTableModel& model);
// Offers the picture as PNG under the patient header; a null picture or a cancelled dialog does
// nothing.
void exportImagePng(QWidget* parent, const QImage& image, const QString& prefix, const QString& title,
                    const QString& caption, const QString& header);

} // namespace analysiswindows
