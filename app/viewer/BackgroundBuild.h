#pragma once
// Volume builds the viewer runs on the global thread pool behind a busy dialog: the dialog blocks
// the viewer (not other windows), a watcher owned by the viewer brings the result back to the GUI
// thread, and a shared error holder carries the build's error text. When the viewer is destroyed
// first, the dialog and the watcher go with it and the completion never runs; the task finishes in
// the pool and its result is dropped.

#include "analysis/VesselTracing.h"
#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "services/jobs.h"

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace backgroundbuild {

// The auto-track's result: the series volume (possibly not valid) and the trace (empty when the
// volume could not be built).
struct BackgroundResult {
    std::shared_ptr<render::FusionVolume> volume;
    analysis::VesselTraceResult trace;
};

using Rows = QList<db::InstanceRow>;

// Fusion and curtain: the volume, and its build's error text in *error (empty on success).
std::shared_ptr<render::FusionVolume> layerVolumeTask(const Rows& rows, QString* error);
// Curved MPR: the volume; *error is written only when the volume is not valid, never empty then.
std::shared_ptr<render::FusionVolume> windowVolumeTask(const Rows& rows, QString* error);
// Auto-track: the curved-MPR volume task, then the trace from the seed when the volume is valid.
BackgroundResult vesselTask(const Rows& rows, const std::array<double, 3>& seed, QString* error);

// The busy dialog of a running build, for tests: null when none is shown.
QProgressDialog* busyDialogOf(QWidget* viewer);

// Starts task on the pool behind a busy dialog labelled `label`; completion runs on the GUI thread
// with the result and the error holder's text, only while the viewer still exists.
template <typename Result>
void start(QWidget* viewer, const QString& label, std::function<Result(QString* error)> task,
           std::function<void(const Result& result, const QString& error)> completion)
{
    auto* busy = new QProgressDialog(label, QString(), 0, 0, viewer);
    busy->setObjectName(QStringLiteral("backgroundBuildBusy"));
    busy->setWindowTitle(viewer->windowTitle());
    busy->setWindowModality(Qt::WindowModal);
    busy->setMinimumDuration(0);
    busy->setCancelButton(nullptr);
    busy->setAutoClose(false);
    busy->setAutoReset(false);
    busy->show();

    auto holder = std::make_shared<QString>();
    auto* watcher = new QFutureWatcher<Result>(viewer);
    const QPointer<QProgressDialog> guardedBusy(busy);
    QObject::connect(watcher, &QFutureWatcherBase::finished, viewer,
                     [watcher, guardedBusy, holder, completion = std::move(completion)] {
                         if (guardedBusy) {
                             guardedBusy->close();
                             guardedBusy->deleteLater();
                         }
                         const Result result = watcher->result();
                         watcher->deleteLater();
                         completion(result, *holder);
                     });
    watcher->setFuture(jobs::future([task = std::move(task), holder] { return task(holder.get()); }));
}

} // namespace backgroundbuild
