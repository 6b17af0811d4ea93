#include "viewer/SegmentationDisplay.h"

#include "db/Database.h"
#include "services/jobs.h"
#include "viewer/SegmentationLoad.h"
#include "viewer/SegmentationTable.h"
#include "viewer/ViewerState.h"
#include "viewport/SegmentationLayer.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QStatusBar>

namespace {

constexpr int kMessageMs = 15000;

QString shownName(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("без описания") : description;
}

} // namespace

SegmentationDisplay::SegmentationDisplay(QMainWindow* mainWindow, const ViewerState* state)
    : QObject(mainWindow), window(mainWindow), viewer(state), shared(new SegmentationLayer(this))
{
}

SegmentationDisplay::~SegmentationDisplay() = default;

void SegmentationDisplay::open(const QString& seriesUid, const QString& kind, const QString& description,
                               const QList<db::InstanceRow>& rows)
{
    segload::Request request;
    request.kind = kind;
    request.seriesUid = seriesUid;
    request.description = description;
    for (const db::InstanceRow& row : rows)
        if (!request.files.contains(row.filePath))
            request.files.append(row.filePath);
    request.archivePath = viewer->database ? viewer->database->filePath() : QString();
    request.studyUid = viewer->studyUid;
    const quint64 id = ++requests;
    loading = true;
    window->statusBar()->showMessage(QStringLiteral("Загрузка сегментации «%1»…").arg(shownName(description)));
    jobs::run(
        this, [request] { return segload::load(request); },
        [this, id, description](const segload::Result& result) {
            if (id != requests)
                return; // a newer choice is on its way
            loading = false;
            const QString name = shownName(description);
            if (!result.segmentation) {
                window->statusBar()->showMessage(
                    QStringLiteral("Не удалось открыть сегментацию «%1»: %2").arg(name, result.error), kMessageMs);
                emit finished(false);
                return;
            }
            shared->show(result.segmentation);
            showDock(description);
            segments->setVolumes(result.volumesMl);
            QStringList notes;
            if (const QStringList& problems = result.segmentation->problems; !problems.isEmpty())
                notes << QStringLiteral("Сегментация «%1» показана не полностью: %2")
                             .arg(name, problems.join(QStringLiteral("; ")));
            if (!fitsPanels(*result.segmentation))
                notes << QStringLiteral("Сегментация «%1» построена не на открытых изображениях: откройте её серию.")
                             .arg(name);
            if (notes.isEmpty())
                window->statusBar()->clearMessage();
            else
                window->statusBar()->showMessage(notes.join(QLatin1Char(' ')), kMessageMs);
            emit finished(true);
        });
}

void SegmentationDisplay::remove()
{
    ++requests; // a read still running is not shown either
    loading = false;
    shared->clear();
    if (panel)
        panel->hide();
}

bool SegmentationDisplay::fitsPanels(const dicom::seg::Segmentation& seg) const
{
    const QString& frame = seg.grid.frameOfReferenceUid;
    for (const PanelSlot& slot : viewer->panelSlots) {
        if (slot.instances.isEmpty())
            continue;
        if (!seg.referencedSeriesUid.isEmpty() && slot.seriesUid == seg.referencedSeriesUid)
            return true;
        // Images without a frame of reference are matched by position alone.
        const QString& own = slot.instances.first().frameOfReferenceUid;
        if (frame.isEmpty() || own.isEmpty() || own == frame)
            return true;
    }
    return false;
}

void SegmentationDisplay::showDock(const QString& description)
{
    if (!panel) {
        panel = new QDockWidget(window);
        panel->setObjectName(QStringLiteral("segmentationDock"));
        panel->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        segments = new SegmentationTable(shared, panel);
        panel->setWidget(segments);
        connect(segments, &SegmentationTable::removeRequested, this, &SegmentationDisplay::remove);
        // No close button: a dock closed that way would leave the panels coloured with nothing to
        // control them. Its own button takes the segmentation away with it.
        panel->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        window->addDockWidget(Qt::RightDockWidgetArea, panel);
    }
    panel->setWindowTitle(description.isEmpty() ? QStringLiteral("Сегментация")
                                                : QStringLiteral("Сегментация — %1").arg(description));
    panel->show();
}
