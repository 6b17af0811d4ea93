/*
 * Keeps the viewer's panels in step with each other: it draws where slices cross, lets panels
 * follow a scroll and marks one patient point across them. Panels of different studies without a
 * common frame of reference are matched through a slice offset per study pair, which alignSlices
 * measures and stores and follow applies. The order of the two studies in a pair fixes the meaning
 * and sign of that offset, so the code that builds pairs must order them alike. While follow moves
 * panels, guard stops their own slice reports from starting another round. Lines and markers are
 * written both to the panel's slot and to the panel.
 */
#include "viewer/PanelSync.h"

#include "viewer/PanelGrid.h"
#include "viewer/ViewerPanelCalls.h"
#include "viewport/ImageViewportWidget.h"
#include "viewer/ViewerSync.h"
#include "viewer/sliceoffsets.h"

#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

// The plane of the picture a panel shows: a reconstruction plane by the panel's own rule, else
// the current slice.
ImageSlicePlane shownPlane(const ImageViewportWidget* panel)
{
    // The reconstruction is asked first because a panel showing one may still have a current
    // instance, whose plane is not the picture on screen.
    if (const auto plane = panelcalls::reconstructionSlicePlane(panel))
        return *plane;
    const auto row = panel->currentInstance();
    if (!row)
        return {};
    return slicePlaneFromInstance(*row, panel->imageWidth(), panel->imageHeight());
}

// Two series of different studies are cut the same way within 20°: the gantry tilts of two
// examinations may differ by that much.
constexpr double kParallelCosine = 0.9397;

double normalsDot(const dicom::hanging::SliceAxis& a, const dicom::hanging::SliceAxis& b)
{
    // For unit normals this is the cosine of the angle between the slices. It is negative when the
    // two series are stacked in opposite directions, so callers test its absolute value but keep
    // its sign for offsets.
    return a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1] + a.normal[2] * b.normal[2];
}

} // namespace

PanelSync::PanelSync(ViewerState* state, const PanelGrid* grid, QStatusBar* status)
    : state(state)
    , grid(grid)
    , status(status)
{
}

QList<QLineF> PanelSync::referenceLinesOf(int index) const
{
    const PanelSlot* slot = state->slot(index);
    return slot ? slot->referenceLines : QList<QLineF>();
}

std::optional<QPointF> PanelSync::cursorMarkerOf(int index) const
{
    const PanelSlot* slot = state->slot(index);
    return slot ? slot->cursorMarker : std::nullopt;
}

// Recomputes the lines of the whole grid at once. With the lines switched off the arrays stay
// empty, and the second loop then erases what was drawn before.
QString PanelSync::updateReferenceLines()
{
    std::array<QList<QLineF>, viewerpanels::kCount> lines;
    QString status;
    if (linesOn) {
        std::array<viewersync::PanelSnapshot, viewerpanels::kCount> snapshots;
        for (int i = 0; i < viewerpanels::kCount; ++i) {
            // A panel not built yet shows nothing.
            const ImageViewportWidget* p = state->panels.built(i);
            snapshots[size_t(i)].loaded = p && !p->loadedInstances().isEmpty();
            // A loaded panel outside the visible grid keeps a default plane, so it is known as
            // loaded but offers no geometry to cut with.
            if (snapshots[size_t(i)].loaded && grid && grid->contains(i))
                snapshots[size_t(i)].plane = shownPlane(p);
        }
        const viewersync::ReferenceLines result =
            viewersync::referenceLines(snapshots, grid->rows(), grid->columns(), state->activeIndex);
        lines = result.lines;
        status = result.status;
    }
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        // The slot is written even for a panel that is not built, so it does not keep lines from
        // an earlier state.
        state->panelSlots[size_t(i)].referenceLines = lines[size_t(i)];
        if (ImageViewportWidget* p = state->panels.built(i))
            panelcalls::setReferenceLines(p, lines[size_t(i)]);
    }
    return status;
}

bool PanelSync::onViewportSliceChanged(int sourceViewportIndex, int index, int total)
{
    const ViewerWindowPanels& panels = state->panels;
    ImageViewportWidget* source = viewerpanels::validIndex(sourceViewportIndex) ? panels.built(sourceViewportIndex) : nullptr;
    // A reconstruction's slices are planes of its own volume: scrolling one leads no other panel,
    // and no scroll moves one.
    if (syncOn && !guard && total > 0 && source && !panelcalls::reconstructionSlicePlane(source)) {
        // The panel's own index is passed as the one to skip, since it already shows the slice it
        // reports.
        const PanelSlot* slot = state->slot(sourceViewportIndex);
        follow(source, slot ? slot->studyUid : QString(), axisOf(sourceViewportIndex), index, total,
               sourceViewportIndex);
    }
    // While the guard is up the panels moved by the sync report here one by one; the source's
    // own call draws the lines once they have all moved.
    return !guard;
}

// Lets a panel from outside this set lead the ones here. True means the scroll was accepted, not
// that a panel moved.
bool PanelSync::followPanelOfSet(const ImageViewportWidget* source, const QString& sourceStudyUid, int index,
                                 int total)
{
    if (!syncOn || guard || total <= 0 || !source || panelcalls::reconstructionSlicePlane(source))
        return false;
    const QList<db::InstanceRow>& rows = source->loadedInstances();
    // The axis is rebuilt only when the rows' buffer or their count differs from the last call,
    // which spares recomputing it on each scroll step of one series.
    if (foreignAxis.rows != rows.constData() || foreignAxis.count != rows.size()) {
        foreignAxis.rows = rows.constData();
        foreignAxis.count = rows.size();
        foreignAxis.axis = dicom::hanging::sliceAxis(rows);
    }
    // Index -1 matches no panel, so none of this set is skipped as the source.
    follow(source, sourceStudyUid, foreignAxis.axis, index, total, -1);
    return true;
}

// Moves the other panels to the slice that matches the source's. A panel of another study with its
// own frame of reference is placed by normals and stored offset; other panels go through
// followScroll, by position or by fraction of the stack. Panels showing a reconstruction are left
// alone.
void PanelSync::follow(const ImageViewportWidget* source, const QString& sourceStudy,
                       const dicom::hanging::SliceAxis& sourceAxis, int index, int total, int skip)
{
    const auto sourceRow = source->currentInstance();
    if (!sourceRow)
        return;
    const ViewerWindowPanels& panels = state->panels;
    // Raised after the early return above and lowered at the end, so no path leaves it up. Without
    // it, each showSlice below could report back and start a new follow.
    guard = true;
    const double fraction = viewersync::sliceFraction(index, total);
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        ImageViewportWidget* p = panels.built(i);
        if (i == skip || !p || p->loadedInstances().isEmpty() || panelcalls::reconstructionSlicePlane(p))
            continue;
        const QString& study = state->panelSlots[size_t(i)].studyUid;
        const dicom::hanging::SliceAxis& b = axisOf(i);
        if (!sourceStudy.isEmpty() && !study.isEmpty() && study != sourceStudy && sourceAxis.valid && b.valid
            && !dicom::hanging::sameFrameOfReference(sourceAxis, b)) {
            // Another study placed anew by its scanner: by position along the normal and the
            // pair's offset; cut another way, it stays.
            const double d = normalsDot(sourceAxis, b);
            // Besides keeping differently cut series still, this holds d away from zero for the
            // division below.
            if (std::abs(d) < kParallelCosine)
                continue;
            // The window's own study is the current one of the pair; two others keep one order.
            const bool sourceFirst = sourceStudy == state->studyUid || (study != state->studyUid && sourceStudy < study);
            StudyPair pair;
            pair.first = sourceFirst ? sourceStudy : study;
            pair.second = sourceFirst ? study : sourceStudy;
            const double stored = storedOffset(pair);
            // Stored for the current study's slices onto the prior's, along the prior's normal;
            // the prior scrolled: the same shift, seen along the current study's normal and the
            // other way round.
            const double offset = sourceFirst ? stored : -stored / d;
            const int j = dicom::hanging::mapSlice(sourceAxis, index, b, offset);
            // A negative index means no matching slice, and the panel keeps the one it shows.
            if (j >= 0)
                p->showSlice(j);
            continue;
        }
        const viewersync::ScrollFollow follow = viewersync::followScroll(*sourceRow, p->loadedInstances());
        if (follow.kind == viewersync::ScrollFollow::ByPosition)
            p->showSlice(follow.index);
        else if (follow.kind == viewersync::ScrollFollow::ByFraction)
            p->setSliceByFraction(fraction);
    }
    guard = false;
}

// Returns a reference into the per-panel cache, so the axes of two different panels can be held
// side by side. A later call for the same panel may overwrite what an earlier reference shows.
const dicom::hanging::SliceAxis& PanelSync::axisOf(int index) const
{
    static const dicom::hanging::SliceAxis none;
    const ImageViewportWidget* p = viewerpanels::validIndex(index) ? state->panels.built(index) : nullptr;
    if (!p)
        return none;
    const QList<db::InstanceRow>& rows = p->loadedInstances();
    CachedAxis& cached = axes[size_t(index)];
    const QString uid = state->seriesUidOf(index);
    // The UID alone would miss a series reloaded with other rows, so the buffer address and the
    // row count are compared as well.
    if (cached.seriesUid != uid || cached.rows != rows.constData() || cached.count != rows.size()) {
        // Made once per series shown, not on every scroll.
        cached.seriesUid = uid;
        cached.rows = rows.constData();
        cached.count = rows.size();
        cached.axis = dicom::hanging::sliceAxis(rows);
    }
    return cached.axis;
}

// Lists the panels whose study can have an offset against the one in panel from. There is one
// entry per panel, so two panels of the same prior give the same pair of studies twice and callers
// that write must skip the repeat. Pairs cut differently are included with parallel unset.
QList<PanelSync::StudyPair> PanelSync::pairsWith(int from, bool onGridOnly) const
{
    QList<StudyPair> pairs;
    const PanelSlot* source = state->slot(from);
    const ImageViewportWidget* sourcePanel = source ? state->panels.built(from) : nullptr;
    if (!sourcePanel || source->studyUid.isEmpty() || sourcePanel->loadedInstances().isEmpty()
        || panelcalls::reconstructionSlicePlane(sourcePanel))
        return pairs;
    const dicom::hanging::SliceAxis& a = axisOf(from);
    if (!a.valid)
        return pairs;
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        const PanelSlot& other = state->panelSlots[size_t(i)];
        const ImageViewportWidget* p = state->panels.built(i);
        if (i == from || !p || p->loadedInstances().isEmpty() || other.studyUid.isEmpty()
            || other.studyUid == source->studyUid || panelcalls::reconstructionSlicePlane(p)
            || (onGridOnly && !(grid && grid->contains(i))))
            continue;
        const dicom::hanging::SliceAxis& b = axisOf(i);
        // Sharing a frame of reference, the patient's own positions line them up.
        if (!b.valid || dicom::hanging::sameFrameOfReference(a, b))
            continue;
        StudyPair pair;
        pair.from = from;
        pair.to = i;
        // Recorded rather than filtered: alignSlices and offsetText need parallel slices, while
        // resetSliceOffsets also clears pairs that are not.
        pair.parallel = std::abs(normalsDot(a, b)) >= kParallelCosine;
        // The window's own study is the current one of the pair; two others keep one order.
        const QString& s = source->studyUid;
        const QString& t = other.studyUid;
        // The same rule as in follow(). If the two differed, an offset would be stored under one
        // order and looked up under the other.
        const bool sourceFirst = s == state->studyUid || (t != state->studyUid && s < t);
        pair.first = sourceFirst ? s : t;
        pair.second = sourceFirst ? t : s;
        pairs << pair;
    }
    return pairs;
}

double PanelSync::storedOffset(const StudyPair& pair) const
{
    // Read once per pair, not from the settings file on every scroll.
    const QString key = pair.first + QLatin1Char(' ') + pair.second;
    const auto known = offsets.constFind(key);
    if (known != offsets.constEnd())
        return *known;
    const double stored = sliceoffsets::offset(pair.first, pair.second);
    offsets.insert(key, stored);
    return stored;
}

// Takes the slices now shown as matching and stores the resulting offset for each other study on
// the grid. No panel is moved; later scrolls pick the offset up.
QString PanelSync::alignSlices()
{
    const int from = state->activeIndex;
    const ImageViewportWidget* source = viewerpanels::validIndex(from) ? state->panels.built(from) : nullptr;
    QStringList done;
    QString shown;
    // An unbuilt source panel gives an empty list, so source is not dereferenced as null inside
    // the loop.
    for (const StudyPair& pair : pairsWith(from, true)) {
        const QString key = pair.first + QLatin1Char(' ') + pair.second;
        // When several panels show the same other study, the first parallel one in index order
        // decides its offset.
        if (!pair.parallel || done.contains(key))
            continue;
        const ImageViewportWidget* target = state->panels.built(pair.to);
        const dicom::hanging::SliceAxis& a = axisOf(pair.from);
        const dicom::hanging::SliceAxis& b = axisOf(pair.to);
        // Along the target's normal, from the active panel's slice to the target's.
        const double measured =
            dicom::hanging::alignmentOffset(a, source->currentSliceIndex(), b, target->currentSliceIndex());
        const bool sourceFirst = state->panelSlots[size_t(from)].studyUid == pair.first;
        // The inverse of the conversion in follow(). Measured from the second study, -6.25 with a
        // normals' product of 0.96 is stored as 6, and follow() turns it back into -6 / 0.96 =
        // -6.25.
        const double offset = sourceFirst ? measured : -measured * normalsDot(a, b);
        sliceoffsets::store(pair.first, pair.second, offset);
        // The cached value is replaced together with the stored one, since storedOffset() prefers
        // the cache and would go on returning the old offset.
        offsets.insert(key, offset);
        done << key;
        // With several studies aligned at once, the message quotes the first offset.
        if (shown.isEmpty())
            shown = sliceoffsets::text(offset);
    }
    if (done.isEmpty())
        return QStringLiteral("Выравнивание срезов: на экране нет другого исследования со срезами той же ориентации");
    return QStringLiteral("Срезы выровнены. %1").arg(shown);
}

QString PanelSync::resetSliceOffsets()
{
    QStringList done;
    for (const StudyPair& pair : pairsWith(state->activeIndex, true)) {
        const QString key = pair.first + QLatin1Char(' ') + pair.second;
        if (!done.contains(key)) {
            sliceoffsets::forget(pair.first, pair.second);
            // Dropped from the cache too, or scrolling would keep using the forgotten offset until
            // the program ended.
            offsets.remove(key);
            done << key;
        }
    }
    if (done.isEmpty())
        return QStringLiteral("Выравнивание срезов: на экране нет другого исследования");
    return QStringLiteral("Смещение срезов сброшено");
}

QString PanelSync::offsetText() const
{
    // Describes the first parallel pair in panel order and ignores further ones. Without such a
    // pair the text is empty.
    for (const StudyPair& pair : pairsWith(state->activeIndex, true))
        if (pair.parallel)
            return sliceoffsets::text(storedOffset(pair));
    return QString();
}

// Converts the clicked pixel into a patient point and passes it on. An image without spatial
// information is reported in the status bar, while an invalid plane ends the call silently.
void PanelSync::onCursor3DClicked(int viewportIndex, const QPointF& imagePixelPos)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    const ViewerWindowPanels& panels = state->panels;
    ImageViewportWidget* source = panels[viewportIndex];
    const auto row = source->currentInstance();
    if (!row || !row->hasSpatialInfo) {
        status->showMessage(viewersync::cursorWithoutGeometryMessage());
        return;
    }
    const ImageSlicePlane sourcePlane = shownPlane(source);
    if (!sourcePlane.valid)
        return;
    // Example: origin (-100, -100, 50), axes along x and y and 0.5 mm spacing put pixel (40, 60)
    // at (-80, -70, 50). placeCursor() reverses this for the other panels.
    const QVector3D p = sourcePlane.origin
        + sourcePlane.rowDirection * float(imagePixelPos.x() * sourcePlane.spacingX)
        + sourcePlane.columnDirection * float(imagePixelPos.y() * sourcePlane.spacingY);
    placeCursor(p, viewportIndex, imagePixelPos);
}

void PanelSync::showPatientPoint(const QVector3D& point)
{
    // With no source panel, each marker is worked out from the point itself.
    placeCursor(point, -1, std::nullopt);
}

// Gives each panel a marker for the point p, scrolling ordinary series to the nearest slice first.
// A panel for which no position is found gets an empty marker, which removes the one from an
// earlier click.
void PanelSync::placeCursor(const QVector3D& p, int sourceIndex, std::optional<QPointF> sourceMarker)
{
    const ViewerWindowPanels& panels = state->panels;
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        std::optional<QPointF> marker;
        if (i == sourceIndex) {
            // The clicked pixel is used as it is and the source's slice is not touched, which
            // avoids a rounding shift under the mouse.
            marker = sourceMarker;
        } else if (const auto plane = panelcalls::reconstructionSlicePlane(panels[i])) {
            // A reconstruction plane keeps its slice; the point is marked where it projects.
            const QVector3D d = p - plane->origin;
            // The offset from the plane's origin, measured along each axis in mm and divided by
            // the spacing, is the pixel. The distance from the plane itself drops out.
            marker = QPointF(double(QVector3D::dotProduct(plane->rowDirection, d)) / plane->spacingX,
                             double(QVector3D::dotProduct(plane->columnDirection, d)) / plane->spacingY);
        } else if (!panels[i]->loadedInstances().isEmpty()) {
            const QList<db::InstanceRow>& rows = state->panelSlots[size_t(i)].instances;
            const int j = viewersync::nearestSliceAlongNormal(rows, p);
            // Without a nearest slice the panel is neither scrolled nor marked.
            if (j >= 0) {
                panels[i]->setSliceByFraction(viewersync::sliceFraction(j, int(rows.size())));
                // Built from the row just chosen rather than from the panel's current instance, so
                // the marker is computed for the slice that was asked for.
                const ImageSlicePlane plane =
                    slicePlaneFromInstance(rows.at(j), panels[i]->imageWidth(), panels[i]->imageHeight());
                if (plane.valid) {
                    const QVector3D d = p - plane.origin;
                    marker = QPointF(double(QVector3D::dotProduct(plane.rowDirection, d)) / plane.spacingX,
                                     double(QVector3D::dotProduct(plane.columnDirection, d)) / plane.spacingY);
                }
            }
        }
        state->panelSlots[size_t(i)].cursorMarker = marker;
        panelcalls::setCursor3DMarker(panels[i], marker);
    }
}

// Clears the slots of unbuilt panels as well, so cursorMarkerOf() reports no marker after the
// release.
void PanelSync::onCursor3DReleased()
{
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        state->panelSlots[size_t(i)].cursorMarker.reset();
        if (ImageViewportWidget* p = state->panels.built(i))
            panelcalls::setCursor3DMarker(p, std::nullopt);
    }
}
