// The viewer's four background builds (fusion layer, curtain, curved MPR, vessel auto-track) and
// the two series menus that start the first two. The builds start from menus and from the panels'
// path and seed gestures, and end in completions: their messages open without waiting.
#include "db/Database.h"
#include "db/SeriesRow.h"
#include "viewer/BackgroundBuild.h"
#include "viewer/LaunchActions.h"
#include "viewer/LaunchContext.h"
#include "viewer/LaunchRegistry.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewport/FusionOverlay.h"
#include "viewport/ImageViewportWidget.h"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <functional>

using backgroundbuild::BackgroundResult;
using VolumePtr = std::shared_ptr<render::FusionVolume>;

namespace {

QString noSlices()
{
    return QStringLiteral("В выбранной серии не найдено ни одного среза.");
}

QString describe(const db::SeriesRow& series)
{
    return series.seriesDescription.isEmpty() ? QStringLiteral("(без описания)") : series.seriesDescription;
}

// Fusion and curtain both lay a volume of another series of the study over the active panel.
struct LayerBuild {
    QString title;    // of the warnings
    QString busyText;
    QString failText; // %1: the build's error
    // Called from the completion, and only with a valid volume and a panel that still exists and
    // has a series loaded.
    std::function<void(ImageViewportWidget* target, const VolumePtr& volume)> apply;
};

// Reads the slice rows from the archive before the task starts and gives the task its own copy, so
// the pool thread does not touch the database. A missing panel ends the call silently, while a
// series without slices brings a warning.
void startLayerBuild(QWidget* window, ImageViewportWidget* panel, db::Database* archive, const QString& seriesUid,
                     const LayerBuild& build)
{
    if (!panel)
        return;
    // A null archive gives an empty list and so ends in the same warning as a series without
    // slices.
    const QList<db::InstanceRow> rows = archive ? archive->instancesForSeries(seriesUid) : QList<db::InstanceRow>();
    if (rows.isEmpty()) {
        viewermessages::warning(window, build.title, noSlices());
        return;
    }
    // The panel may lose its series while the build runs: then the layer has nothing to lie on.
    const QPointer<ImageViewportWidget> target(panel);
    // Both functions copy what they need. The callers pass build as a temporary that is gone long
    // before the completion runs.
    backgroundbuild::start<VolumePtr>(
        window, build.busyText, [rows](QString* error) { return backgroundbuild::layerVolumeTask(rows, error); },
        [window, target, build](const VolumePtr& volume, const QString& error) {
            // The guarded pointer is null once the panel is destroyed. Closing the panel or its
            // series is no error, so no message appears.
            if (!target || !target->hasSeriesLoaded())
                return;
            // The error text matters only on this failing branch; validity of the volume, not an
            // empty error, decides that the layer is applied.
            if (volume && volume->isValid())
                build.apply(target, volume);
            else
                viewermessages::warning(window, build.title, build.failText.arg(error));
        });
}

} // namespace

// Collects what the layer's display depends on before the build starts, since the completion has
// only the volume and the values captured here.
void ViewerLaunchers::startFusionBuild(const QString& seriesUid, const QString& caption)
{
    // The series' modality chooses how the layer opens (a PET in its own window and ramp).
    QString modality;
    // If there is no archive or the series is not in the study, modality stays empty. Then perSuv
    // is 1.0 and defaultDisplay gets an empty modality.
    if (db::Database* archive = ctx->archive())
        for (const db::SeriesRow& series : archive->seriesForStudy(ctx->studyUid()))
            if (series.seriesInstanceUid == seriesUid)
                modality = series.modality;
    // A PET's window is 0–6 SUVbw in its own values (one header read); without SUV, its range.
    const double perSuv = modality.compare(QLatin1String("PT"), Qt::CaseInsensitive) == 0 && ctx->archive()
        ? unitsPerSuv(ctx->archive()->instancesForSeries(seriesUid).mid(0, 1))
        : 1.0;
    // The caption is put into the busy text now, while the failure text keeps its %1 until the
    // completion fills in the build's error.
    startLayerBuild(ctx->window(), ctx->activePanel().panel, ctx->archive(), seriesUid,
                    {QStringLiteral("Совмещение"), QStringLiteral("Построение слоя совмещения «%1»…").arg(caption),
                     QStringLiteral("Не удалось построить слой совмещения: %1"),
                     [caption, modality, perSuv](ImageViewportWidget* target, const VolumePtr& volume) {
                         // The display is worked out only here because it needs the finished
                         // volume as well as the modality and the SUV factor.
                         const FusionOverlay::Display display = FusionOverlay::defaultDisplay(modality, *volume, perSuv);
                         target->overlays()->setFusionColormap(display.colormap);
                         target->overlays()->setFusion(volume, display.centre, display.width, caption);
                     }});
}

// Unlike fusion, the curtain sets no window or colour ramp, so the modality is not looked up and
// only the volume and caption reach the panel.
void ViewerLaunchers::startCurtainBuild(const QString& seriesUid, const QString& caption)
{
    startLayerBuild(ctx->window(), ctx->activePanel().panel, ctx->archive(), seriesUid,
                    {QStringLiteral("Шторка"), QStringLiteral("Подготовка шторки «%1»…").arg(caption),
                     QStringLiteral("Не удалось подготовить серию для шторки: %1"),
                     [caption](ImageViewportWidget* target, const VolumePtr& volume) {
                         target->overlays()->setCurtain(volume, caption);
                     }});
}

// Builds the volume of the active panel's series, then opens the curved reconstruction along the
// given points. Fewer than two points make no path and are ignored without a message, as is the
// lack of an active panel; an active panel without a series gets a warning.
void ViewerLaunchers::startCurvedMprBuild(const QList<std::array<double, 3>>& points, int presentation)
{
    const LaunchContext::ActivePanel a = ctx->activePanel();
    if (points.size() < 2 || a.index < 0)
        return;
    const QList<db::InstanceRow> rows = a.rows;
    ImageViewportWidget* p = a.panel;
    QWidget* viewer = ctx->window();
    if (rows.isEmpty() || !p) {
        viewermessages::warning(viewer, QStringLiteral("Криволинейный MPR"),
                                QStringLiteral("В активной панели нет загруженной серии."));
        return;
    }
    // The window values are read now and captured by value. The completion therefore never touches
    // the panel, which may be closed or show another series by then.
    const double centre = p->currentWindowCentre();
    const double width = p->currentWindowWidth();
    // The completion runs only while the viewer, and so these launchers, still exist.
    backgroundbuild::start<VolumePtr>(
        viewer, QStringLiteral("Построение криволинейного MPR…"),
        [rows](QString* error) { return backgroundbuild::windowVolumeTask(rows, error); },
        [this, viewer, points, centre, width, presentation](const VolumePtr& volume, const QString& error) {
            // windowVolumeTask fills the error whenever the volume is invalid, so the warning has
            // a reason to show.
            if (!volume || !volume->isValid()) {
                viewermessages::warning(viewer, QStringLiteral("Криволинейный MPR"),
                                        QStringLiteral("Не удалось построить реконструкцию: %1").arg(error));
                return;
            }
            const auto& factory = services.factories.curvedMpr;
            // The factory may be unset or return null, and in both cases nothing opens. The
            // std::nullopt sits where the auto-track passes the window centre and width found by
            // its trace.
            if (QWidget* window = factory ? factory(volume, points, centre, width, viewer, presentation, std::nullopt,
                                                    services.factories)
                                          : nullptr)
                window->show();
        });
}

// Grows a path from a single click instead of taking a drawn one: the task builds the volume and
// traces the vessel from the seed, and the completion opens the curved view along the traced
// points. Exactly one point is accepted, since it is the seed.
void ViewerLaunchers::startVesselAutoTrack(const QList<std::array<double, 3>>& points)
{
    const LaunchContext::ActivePanel a = ctx->activePanel();
    if (a.index < 0 || points.size() != 1)
        return;
    const QString title = QStringLiteral("Автотрассировка сосуда");
    const QList<db::InstanceRow> rows = a.rows;
    ImageViewportWidget* p = a.panel;
    QWidget* viewer = ctx->window();
    if (rows.isEmpty() || !p) {
        viewermessages::warning(viewer, title, QStringLiteral("В активной панели нет загруженной серии."));
        return;
    }
    const double centre = p->currentWindowCentre();
    const double width = p->currentWindowWidth();
    const std::array<double, 3> seed = points.first();
    backgroundbuild::start<BackgroundResult>(
        viewer, QStringLiteral("Автотрассировка хода сосуда…"),
        [rows, seed](QString* error) { return backgroundbuild::vesselTask(rows, seed, error); },
        [this, viewer, title, centre, width](const BackgroundResult& result, const QString& error) {
            // The order of the checks matters. An error text means the volume was not built and
            // the trace was never run, so its message would say nothing about the cause. Only
            // after that does trace.ok tell whether the vessel was followed.
            if (!error.isEmpty()) {
                viewermessages::warning(viewer, title, QStringLiteral("Не удалось построить объём серии: %1").arg(error));
                return;
            }
            if (!result.trace.ok) {
                viewermessages::warning(viewer, title, result.trace.message);
                return;
            }
            viewermessages::information(viewer, title, result.trace.message);
            const auto& factory = services.factories.curvedMpr;
            // The traced points take the place of user-drawn ones. The panel's window values go
            // along with the pair found by the trace, and the presentation is fixed to the vessel
            // analysis.
            if (QWidget* window = factory ? factory(result.volume, result.trace.points, centre, width, viewer,
                                                    launch::VesselAnalysis,
                                                    std::make_pair(result.trace.windowCenter, result.trace.windowWidth),
                                                    services.factories)
                                          : nullptr)
                window->show();
        });
}

// Works as a switch: with a layer on the active panel it removes it, otherwise it offers the
// study's other series and starts a build for the chosen one.
void ViewerLaunchers::showFusionMenu()
{
    ImageViewportWidget* p = ctx->activePanel().panel;
    if (!p || !p->hasSeriesLoaded()) {
        QMessageBox::information(ctx->window(), QStringLiteral("Совмещение"),
                                 QStringLiteral("Сначала откройте серию в активной панели."));
        return;
    }
    // A second trigger switches the layer off.
    if (panelcalls::hasFusionVolume(p)) {
        panelcalls::clearFusionOverlay(p);
        return;
    }
    const QString current = ctx->activePanel().seriesUid;
    QMenu menu(ctx->window());
    db::Database* archive = ctx->archive();
    for (const db::SeriesRow& series : archive ? archive->seriesForStudy(ctx->studyUid()) : QList<db::SeriesRow>()) {
        // The series already on the panel is left out, as a layer of itself would add nothing.
        if (series.seriesInstanceUid == current || !series.objectKind.isEmpty())
            continue; // a report or a note has no volume to fuse
        const QString entryText = QStringLiteral("%1 · %2").arg(series.modality, describe(series));
        const QString uid = series.seriesInstanceUid;
        // The entry text doubles as the layer's caption, so the panel names the layer just as the
        // menu did. The values are captured by copy because the loop's series is gone when the
        // entry is triggered.
        menu.addAction(entryText, this, [this, uid, entryText] { startFusionBuild(uid, entryText); });
    }
    menu.exec(QCursor::pos());
}

// Same switch as the fusion menu, but it offers only series with at least two slices, lists those
// of the panel's own modality first, and says so when nothing is left to offer.
void ViewerLaunchers::showCurtainMenu()
{
    ImageViewportWidget* p = ctx->activePanel().panel;
    if (!p || !p->hasSeriesLoaded()) {
        QMessageBox::information(ctx->window(), QStringLiteral("Шторка"),
                                 QStringLiteral("Сначала откройте серию в активной панели."));
        return;
    }
    if (panelcalls::hasCurtainVolume(p)) {
        panelcalls::clearCurtainOverlay(p);
        return;
    }
    const QString current = ctx->activePanel().seriesUid;
    QString currentModality;
    QList<db::SeriesRow> candidates;
    db::Database* archive = ctx->archive();
    for (const db::SeriesRow& series : archive ? archive->seriesForStudy(ctx->studyUid()) : QList<db::SeriesRow>()) {
        // The current series is not a candidate, but this pass is where its modality is learned.
        // It may come after some candidates, so sorting has to wait until the loop ends.
        if (series.seriesInstanceUid == current) {
            currentModality = series.modality;
            continue;
        }
        if (series.instanceCount < 2 || !series.objectKind.isEmpty())
            continue;
        candidates << series;
    }
    // Moves series of the current modality to the front and keeps the archive's order within both
    // groups. With a CT on the panel, MR1, CT1, PT1, CT2 becomes CT1, CT2, MR1, PT1. The test is
    // false for two series of the same group, as a strict ordering requires.
    std::stable_sort(candidates.begin(), candidates.end(), [&currentModality](const db::SeriesRow& a, const db::SeriesRow& b) {
        return (a.modality == currentModality) && (b.modality != currentModality);
    });
    if (candidates.isEmpty()) {
        QMessageBox::information(ctx->window(), QStringLiteral("Шторка"),
                                 QStringLiteral("В исследовании нет других многосрезовых серий для сравнения."));
        return;
    }
    QMenu menu(ctx->window());
    for (const db::SeriesRow& series : std::as_const(candidates)) {
        // The caption falls back to the modality, not to the placeholder used in the menu, so a CT
        // without a description is labelled "CT" on the panel.
        const QString caption = series.seriesDescription.isEmpty() ? series.modality : series.seriesDescription;
        const QString uid = series.seriesInstanceUid;
        // The slice count helps to tell apart series with the same description, and it appears
        // only in the menu, not in the caption.
        menu.addAction(QStringLiteral("%1 · %2 (%3 сн.)").arg(series.modality, describe(series)).arg(series.instanceCount),
                       this, [this, uid, caption] { startCurtainBuild(uid, caption); });
    }
    menu.exec(QCursor::pos());
}
