#pragma once
// What every single-series analysis window shares: reading the panel's outlines into
// plain records, the result dialog, the PNG export, the clear question and the first-show fit.

#include "analysis/LesionRegions.h"
#include "db/InstanceRow.h"
#include "viewport/ImageViewportWidget.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <functional>

class QDialog;
class QThreadPool;
class QLabel;
class QMainWindow;

namespace analysiswindows {

// The pool series passes run on. Not the global one: Qt's own image scaling waits for threads of
// the global pool, so a pass filling it would freeze the panel's painting until it ends. The
// pool belongs to the application and ends with it.
QThreadPool* passPool();

// Ellipse area, polygon and smoothed contour are outlines; other tools are not.
bool isRegionMode(MeasurementMode mode);
analysis::SearchRegion toSearchRegion(const ImageViewportWidget::ExportableMeasurement& m);

// The outlines of one slice whose tag passes the filter, in the panel's order.
analysis::SliceRegions regionsOnSlice(const ImageViewportWidget& panel, int slice,
                                      const std::function<bool(const QString&)>& tagFilter);
// The same for every slice of the panel's series: what a pass over the series works from.
analysis::RegionSnapshot snapshotRegions(const ImageViewportWidget& panel,
                                         const std::function<bool(const QString&)>& tagFilter);

// Loads the series into the panel with the title as its only overlay text, opens the slice
// clamped into the series and applies the window only when its width is above 0.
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

// Grabs the label and offers to save it as PNG; a null grab or a cancelled dialog does nothing.
void exportLabelPng(QWidget* parent, QLabel* label, const QString& prefix, const QString& title,
                    const QString& caption);

// The "Очистить" question; true on Yes.
bool confirmClear(QWidget* parent, const QString& question);

} // namespace analysiswindows
