#pragma once
// The viewer's segmentation: a SEG or RT Structure Set series chosen in the series list is read
// in a job and shown over every panel (and the MPR windows the viewer opens) through one shared
// layer, with its segments in a «Сегментация» dock. Choosing another replaces it; the dock's
// button takes it away. What went wrong is said in the window's status bar.

#include "db/InstanceRow.h"

#include <QList>
#include <QObject>
#include <QString>

class QDockWidget;
class QMainWindow;
class SegmentationLayer;
class SegmentationTable;
struct ViewerState;

namespace dicom::seg {
struct Segmentation;
}

class SegmentationDisplay : public QObject {
    Q_OBJECT
public:
    // The viewer's state (borrowed): its archive names the file the job reads on a connection of
    // its own, its study holds the images a structure set is filled on, its panels what is shown.
    SegmentationDisplay(QMainWindow* window, const ViewerState* state);
    ~SegmentationDisplay() override;

    // Reads the series' object off the GUI thread and shows it; a newer choice wins over a read
    // still running.
    void open(const QString& seriesUid, const QString& kind, const QString& description,
              const QList<db::InstanceRow>& rows);
    // Takes the segmentation off the panels and hides the dock.
    void remove();

    SegmentationLayer* layer() const { return shared; }
    // Null until the first segmentation is shown.
    QDockWidget* dock() const { return panel; }
    SegmentationTable* table() const { return segments; }
    bool isLoading() const { return loading; }

signals:
    // A read ended: shown, or refused with a status message.
    void finished(bool shown);

private:
    void showDock(const QString& description);
    // Whether any panel holds images it goes over: its own series or its frame of reference.
    bool fitsPanels(const dicom::seg::Segmentation& seg) const;

    QMainWindow* window = nullptr;
    const ViewerState* viewer = nullptr;
    SegmentationLayer* shared = nullptr;
    QDockWidget* panel = nullptr;
    SegmentationTable* segments = nullptr;
    quint64 requests = 0;
    bool loading = false;
};
