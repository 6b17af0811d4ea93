#pragma once
// Reconstruction planes of a panel: the volume built off the GUI thread, and the small formulas
// (slab half-thickness, captions, the picture of one plane slice) the panel applies to it.

#include "db/InstanceRow.h"
#include "render/MprVolume.h"

#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace reconstruction {

// Plane numbers as the panel stores them: 0 the series' own slices.
enum Plane : int { Source = 0, Sagittal = 1, Coronal = 2, Axial = 3 };

// The builder's inputs, one per row in the panel's order, geometry where the row has it.
QList<render::MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows);

// Slices along the plane's normal; 0 without a volume or on plane 0.
int axisSize(const render::MprVolume* volume, int plane);
// Where a freshly entered plane starts: its middle slice.
int middleSlice(const render::MprVolume& volume, int plane);
// Voxels on each side of the centre slice a slab of thicknessMm covers (0: a single slice).
int halfThickness(const render::MprVolume& volume, int plane, double thicknessMm);

// The 8-bit picture of one plane slice, at physical aspect; null for plane 0.
QImage renderSlice(const render::MprVolume& volume, int plane, int slice, double centre, double width,
                   int half, int slabMode);

QString planeName(int plane);
// "Реконструкция: Sagittal (MIP, 10 мм)\nСрез 5 / 40"
QString caption(int plane, int slabMode, double thicknessMm, int slice, int count);
QString failureText(const QString& error);
// Why a built volume must not be shown as a plane (empty when it may): the builder's own reason
// for an invalid volume, a single slice, slices left out of the stack (other sizes, unreadable),
// or no patient geometry to place the plane.
QString unusableReason(const render::MprVolume& volume, const QString& builderMessage);

// The patient point's index along the plane's normal, rounded; empty outside the volume.
std::optional<int> sliceThrough(const render::MprVolume& volume, int plane, const QVector3D& point);

} // namespace reconstruction

// Builds a panel's volume in the thread pool through the process-wide volume cache. One build at
// a time; a request made while one runs replaces the answer the panel waits for, and results of
// superseded or cancelled requests are dropped.
class ReconstructionBuilder : public QObject {
    Q_OBJECT
public:
    explicit ReconstructionBuilder(QObject* parent = nullptr);
    ~ReconstructionBuilder() override;

    void start(const QList<db::InstanceRow>& rows, const QString& seriesDescription);
    // Forget the running request (another series came); its result will not be reported.
    void cancel();
    bool isBusy() const { return busy; }

signals:
    // volume is null on failure; error then says why (a valid volume may carry a warning too).
    void finished(std::shared_ptr<const render::MprVolume> volume, const QString& error);

private:
    struct Result {
        std::shared_ptr<const render::MprVolume> volume;
        QString error;
        quint64 ticket = 0;
    };
    void collect();

    QFutureWatcher<Result>* watcher = nullptr;
    QList<render::MprSliceInput> queuedInputs;
    render::SourceOrientation queuedOrientation = render::SourceOrientation::Axial;
    bool queued = false;
    bool busy = false;
    quint64 ticket = 0;
    quint64 runningTicket = 0;
    void launch(const QList<render::MprSliceInput>& inputs, render::SourceOrientation orientation);
};
