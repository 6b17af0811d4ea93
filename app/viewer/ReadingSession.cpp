// The reader's session: loading the study's objects, drawing them on the panels, taking the
// panels' work back and saving it.
#include "viewer/ReadingSession.h"

#include "dicom/UltrasoundRegions.h"
#include "viewer/ReadingSessionUnique.h"

#include "db/Database.h"
#include "db/SettingsStore.h"
#include "dicom/MammoView.h"
#include "dicom/ReadingObjectFiles.h"
#include "services/jobs.h"
#include "viewport/ImageViewportWidget.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementExchange.h"
#include "viewport/MeasurementGeometry.h"

#include <QHash>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace reading = dicom::reading;
using readingsession::UniqueMeasurements;

namespace {

// Kinds that belong to a series' display rather than to its measurements; chooseState removes them
// from the panel when the display is changed.
bool isAnnotation(MeasurementMode mode)
{
    return mode == MeasureText || mode == MeasureArrow || mode == MeasureFreehandDraw;
}


} // namespace

// Nothing is read here. The index and the study's objects wait for start().
ReadingSession::ReadingSession(db::Database* database, const QString& studyUid, QObject* parent)
    : QObject(parent)
    , db(database)
    , studyUid(studyUid)
{
}

ReadingSession::~ReadingSession() = default;

// Joins instance and frame: frame 2 of 1.2.3 gives "1.2.3#2", the whole instance "1.2.3#0". A UID
// consists of digits and dots, so '#' cannot occur in it and seriesHasKeyImages can cut the key
// there again.
QString ReadingSession::keyOf(const reading::ImageRef& image)
{
    return image.sopInstanceUid + QLatin1Char('#') + QString::number(image.frame);
}

// Rebuilt from nothing, so rows the archive has dropped disappear as well. The other studies being
// followed are indexed again, or their images would no longer be found. Without a database the
// maps stay empty and no image resolves.
void ReadingSession::indexStudy()
{
    byPath.clear();
    bySop.clear();
    studySeries.clear();
    if (!db)
        return;
    indexRows(db->sopInstancesForStudy(studyUid));
    for (auto it = others.constBegin(); it != others.constEnd(); ++it)
        indexRows(db->sopInstancesForStudy(it.key()));
}

// Rows of other studies enter the path and instance maps but not studySeries, which is how the
// rest of the session tells this study's series from a prior's.
void ReadingSession::indexRows(const QList<db::SopInstanceRow>& rows)
{
    for (const db::SopInstanceRow& row : rows) {
        byPath.insert(row.filePath, row);
        bySop.insert(row.sopInstanceUid, row);
        if (row.studyInstanceUid == studyUid)
            studySeries.insert(row.seriesInstanceUid);
    }
}

// Takes effect once; a second call returns at once, so the objects are not read and drawn again.
void ReadingSession::start()
{
    if (started)
        return;
    started = true;
    indexStudy();
    QList<db::SopInstanceRow> objects;
    // Objects are marked as seen when they are handed to the job, not when it ends, so one still
    // being read already counts as known.
    for (const db::SopInstanceRow& row : std::as_const(bySop))
        if (reading::kindOfClass(row.sopClassUid) != reading::ObjectKind::None) {
            objects.append(row);
            seenObjects.insert(row.sopInstanceUid);
        }
    // The list is copied into the job and load is a free function, so the job touches no member of
    // the session. Members change in onLoaded.
    jobs::run(
        this, [objects] { return readingarchive::load(objects); },
        [this](const readingarchive::Loaded& result) { onLoaded(result); });
}

// Brings in the objects read by start(). Panels may have shown their series before this moment:
// restore did nothing for them while loadDone was false, so they are caught up in the loop near
// the end.
void ReadingSession::onLoaded(const readingarchive::Loaded& result)
{
    loadedObjects = result;
    replaced = result.replaced;
    takeRejected(result.rejected);
    // keys answers whether an image is marked and keyList keeps the order; the two must change
    // together. An image the reader marked while loading went on is already there and is not added
    // twice.
    for (const reading::ImageRef& image : result.keyImages) {
        if (keys.contains(keyOf(image)))
            continue;
        keys.insert(keyOf(image));
        keyList.append(image);
    }
    // Measurements no panel can draw (another study's image, a plane in space, a shape without a
    // tool) are kept as they were read, so a save does not lose them.
    for (const reading::MeasurementReport& report : result.reports)
        for (const reading::Measurement& m : report.measurements)
            asReadByUid.insert(m.trackingUid, m);
    UniqueMeasurements keptOnce(&kept);
    // The three tests pick an image the index does not hold, points in space, and a form the
    // panel's tools cannot take. The index from start() must be in place, or the first test would
    // hold for each measurement.
    for (const reading::MeasurementReport& report : result.reports)
        for (const reading::Measurement& m : report.measurements)
            if (seriesOfImage(m.image.sopInstanceUid).isEmpty() || !m.points3d.isEmpty()
                || !measurementexchange::fromReport(m))
                keptOnce.add(m);
    // Must come before the loop below, since restore and capture return early while it is false.
    loadDone = true;
    for (ImageViewportWidget* panel : livePanels())
        restore(panel, panel->seriesOverlayInfo().seriesInstanceUid);
    emit keyImagesChanged();
    emit loadFinished();
    // Files that arrived while the first objects were read.
    if (refreshPending)
        refreshObjects();
}

// Empty for an instance the index does not hold; callers use that as the test for an unknown
// image.
QString ReadingSession::seriesOfImage(const QString& sopInstanceUid) const
{
    return bySop.value(sopInstanceUid).seriesInstanceUid;
}

// Collects what a panel showing the series could draw: flat measurements on its images that
// convert to a panel record. Each one goes through currentOf first, and one for which that gives
// no value is left out.
QList<reading::Measurement> ReadingSession::loadedMeasurements(const QString& seriesUid) const
{
    // This reading's reports first: a prior's measurement edited here wins over the prior's own.
    QList<const QList<reading::MeasurementReport>*> sources{&loadedObjects.reports};
    for (auto it = others.constBegin(); it != others.constEnd(); ++it)
        sources.append(&it->loaded.reports);
    QList<reading::Measurement> out;
    UniqueMeasurements once(&out);
    for (const QList<reading::MeasurementReport>* reports : sources)
        for (const reading::MeasurementReport& report : *reports)
            for (const reading::Measurement& read : report.measurements)
                if (const std::optional<reading::Measurement> m = currentOf(read);
                    m && m->points3d.isEmpty() && seriesOfImage(m->image.sopInstanceUid) == seriesUid
                    && measurementexchange::fromReport(*m))
                    once.add(*m);
    return out;
}

// Panels are held by QPointer, so a destroyed one reads as null here. Those without a series or
// without loaded instances are passed over, as there is nothing to take from them or draw on them.
QList<ImageViewportWidget*> ReadingSession::livePanels() const
{
    QList<ImageViewportWidget*> out;
    for (const QPointer<ImageViewportWidget>& p : panels)
        if (p && !p->seriesOverlayInfo().seriesInstanceUid.isEmpty() && !p->loadedInstances().isEmpty())
            out.append(p.data());
    return out;
}

// Attaching the same panel again does nothing; connecting it twice would capture and restore it
// twice for each change of series.
void ReadingSession::attachPanel(ImageViewportWidget* panel)
{
    if (!panel)
        return;
    for (const QPointer<ImageViewportWidget>& p : panels)
        if (p == panel)
            return;
    panels.append(panel);
    // destroyed comes when the widget part of the object is already gone, so the pointer serves as
    // a key for removal and must not be called through.
    connect(panel, &QObject::destroyed, this, [this, panel] {
        pendingRestore.remove(panel);
        settled.remove(panel);
    });
    // The work is taken while the panel still holds the old series' records. The settled entry
    // then goes, because it names the series being left.
    connect(panel, &ImageViewportWidget::seriesAboutToChange, this, [this, panel](const QString& uid) {
        capture(panel, uid);
        settled.remove(panel);
    });
    connect(panel, &ImageViewportWidget::seriesLoaded, this,
            [this, panel](const QString& uid) { restore(panel, uid); });
    connect(panel->measurementController(), &MeasurementController::recordsChanged, this, [this, panel] {
        setDirty(true);
        mirror(panel);
        emit panelMeasurementsChanged();
    });
    connect(panel, &ImageViewportWidget::displayChangedByUser, this, [this, panel] {
        const QString uid = panel->seriesOverlayInfo().seriesInstanceUid;
        // Windowing or zooming a prior is not work to save in this study, so a display change
        // there leaves no unsaved mark.
        if (uid.isEmpty() || !studySeries.contains(uid))
            return;
        // Also keeps finishRestore from putting a state that arrives late over what the reader has
        // set.
        work[uid].displayTouched = true;
        setDirty(true);
    });
}


// At most three words are used: a setting of "A B C D" gives "A^B^C". Repeated spaces leave no
// empty parts, and an empty setting gives an empty name.
QString ReadingSession::authorPersonName()
{
    // Family, given and middle names apart, as a DICOM person name.
    return db::SettingsStore::current()
        .open()
        ->value(QLatin1String(kAuthorKey))
        .toString()
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .mid(0, 3)
        .join(QLatin1Char('^'));
}

// The signal goes out on a real change only, and after the flag is set, so a slot that asks the
// session sees the new value.
void ReadingSession::setDirty(bool on)
{
    if (dirty == on)
        return;
    dirty = on;
    emit unsavedWorkChanged(on);
}

// Rows count frames from 0 and references from 1, with 0 for an image that has no frames: index 4
// of a 30-frame file gives frame 5, a single-frame file gives 0. A path outside the index gives no
// value.
std::optional<reading::ImageRef> ReadingSession::imageOfFile(const QString& filePath, int frameIndex) const
{
    auto it = byPath.constFind(filePath);
    if (it == byPath.constEnd())
        return std::nullopt;
    reading::ImageRef image{it->sopClassUid, it->sopInstanceUid, it->seriesInstanceUid,
                            it->numberOfFrames > 1 ? frameIndex + 1 : 0};
    // Filled in for another study's image alone. An empty study UID therefore means this study,
    // and ownImageOfFile relies on that.
    if (it->studyInstanceUid != studyUid)
        image.studyInstanceUid = it->studyInstanceUid;
    return image;
}

// Gives no value both for an unknown file and for a file of another study, so a caller that writes
// into this study need not tell the two apart.
std::optional<reading::ImageRef> ReadingSession::ownImageOfFile(const QString& filePath, int frameIndex) const
{
    std::optional<reading::ImageRef> image = imageOfFile(filePath, frameIndex);
    if (image && !image->studyInstanceUid.isEmpty())
        return std::nullopt;
    return image;
}

// An unknown path may belong to a file that arrived after the last indexing, so the index is
// rebuilt once before giving up.
std::optional<reading::ImageRef> ReadingSession::ownImageOfSource(const db::InstanceRow& source)
{
    if (!byPath.contains(source.filePath))
        indexStudy();
    return ownImageOfFile(source.filePath, source.frameIndex);
}

// No value when there is no panel, when it shows no instance, or when the file is still unknown
// after the index was rebuilt.
std::optional<reading::ImageRef> ReadingSession::imageShownIn(const ImageViewportWidget* panel) const
{
    if (!panel)
        return std::nullopt;
    const std::optional<db::InstanceRow> row = panel->currentInstance();
    if (!row)
        return std::nullopt;
    if (!byPath.contains(row->filePath))
        const_cast<ReadingSession*>(this)->indexStudy(); // a retrieve may have added it since
    return imageOfFile(row->filePath, row->frameIndex);
}

// Turns the panel's records and display into the series' entry in work, replacing the earlier one.
// It waits for loadDone because a captured entry takes precedence over the loaded objects: taken
// too early, an empty panel would hide what the reports hold.
void ReadingSession::capture(ImageViewportWidget* panel, const QString& seriesUid)
{
    if (!panel || seriesUid.isEmpty() || !loadDone)
        return;
    // Records still to be drawn join what the reader drew meanwhile before they are taken.
    finishRestore(panel);
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    if (!rows.isEmpty() && !imageOfFile(rows.first().filePath, rows.first().frameIndex))
        followStudyOfSeries(seriesUid); // a prior shown before anything followed it
    if (rows.isEmpty() || !imageOfFile(rows.first().filePath, rows.first().frameIndex))
        return; // a series the archive does not hold
    MeasurementController* engine = panel->measurementController();
    SeriesWork& w = work[seriesUid];
    // What lies on images the panel does not show now (left out by the key image or rejection
    // filter) is not the reader's to lose: it joins what the panel holds.
    const QList<reading::Measurement> before = w.captured ? w.measurements : loadedMeasurements(seriesUid);
    std::optional<reading::PresentationState> displayBefore = w.captured ? w.display : std::nullopt;
    // On the first capture the saved state in use stands for the display before: the chosen one,
    // or index 0 if none was chosen. An index outside the list means the reader went back to the
    // plain display, and nothing is carried over.
    if (!w.captured) {
        const QList<readingarchive::LoadedState> states = statesOf(seriesUid);
        const int index = chosenState.value(seriesUid, 0);
        if (index >= 0 && index < states.size())
            displayBefore = states[index].state;
    }
    QList<reading::Measurement> measured;
    reading::PresentationState display = panel->displayState();
    // What the state shown draws by itself goes back into it as it came.
    display.header.ownProgram = true;
    display.shutter = panel->stateGraphics().shutter();
    measurementexchange::addStateAnnotations(panel->stateGraphics().graphics(), panel->stateGraphics().texts(), &display);
    // A factor above zero means the reader calibrated the panel; the ultrasound scale below then
    // stands back.
    const double factor = engine->calibration().factor();
    // The report's lengths are the ones the panel showed: detector spacing brought back by the
    // file's magnification factor (a header read, once per file).
    QHash<QString, double> magnifications;
    // Zero stands for "no factor". It is also stored when the header cannot be read, so a file
    // with hundreds of measurements is opened once even if that fails. Rows that do not use
    // detector spacing return before the file is touched.
    const auto magnificationOf = [&magnifications](const db::InstanceRow& row) {
        if (!measuregeom::usesImagerSpacing(row))
            return 0.0;
        if (!magnifications.contains(row.filePath)) {
            dicom::MammoView view;
            magnifications.insert(row.filePath,
                                  dicom::MammoView::read(row.filePath, &view, nullptr) ? view.magnificationFactor : 0.0);
        }
        return magnifications.value(row.filePath);
    };
    // An ultrasound length is saved as the panel gives it: in the millimetres of the calibrated
    // region holding both its ends (the panel's own reading of the file's regions).
    const auto ultrasoundScaleOf = [engine](const db::InstanceRow& row,
                                            const QList<QPointF>& ends) -> std::optional<measuregeom::PixelScale> {
        // Reads ends[0] and ends[1] unchecked, so the caller must pass two points. Without a
        // length in millimetres no scale is returned, and the row's own scale stays in use.
        const dicom::ultrasound::LineMeasure line =
            dicom::ultrasound::measureLine(engine->ultrasoundRegionsOf(row.filePath), ends[0], ends[1]);
        if (!line.lengthMm)
            return std::nullopt;
        measuregeom::PixelScale scale;
        scale.x = line.mmPerPixelX;
        scale.y = line.mmPerPixelY;
        scale.millimetres = true;
        return scale;
    };
    const QList<PanelMeasurement>& records = engine->records();
    // Counted by index because a new tracking UID has to be written back to the record at the same
    // position.
    for (int i = 0; i < records.size(); ++i) {
        const PanelMeasurement& record = records[i];
        // A record whose slice is not among the loaded rows has no image to be tied to and is
        // passed over.
        if (record.sliceIndex < 0 || record.sliceIndex >= rows.size())
            continue;
        const db::InstanceRow& row = rows[record.sliceIndex];
        const std::optional<reading::ImageRef> image = imageOfFile(row.filePath, row.frameIndex);
        if (!image)
            continue;
        // A measurement read from a report (a prior's or this study's, whoever wrote it) and
        // still as it was drawn stays exactly as its report has it: its values, however the panel
        // draws or measures it, and what the panel cannot show.
        if (const auto drawn = foreignDrawn.constFind(record.trackingUid);
            !record.trackingUid.isEmpty() && drawn != foreignDrawn.constEnd() && *drawn == record.points) {
            // Reached while the points equal those first drawn. Once the reader moves a point the
            // comparison fails, and the record is measured anew below. The foreign copy is
            // preferred to the one kept from this study's reports.
            measured.append(foreignByUid.contains(record.trackingUid) ? foreignByUid.value(record.trackingUid)
                                                                      : asReadByUid.value(record.trackingUid));
            continue;
        }
        measuregeom::PixelScale scale = measuregeom::pixelScale(row, factor, magnificationOf(row));
        // The region's scale is a last resort for a plain two-point distance: spacing that already
        // gives millimetres comes first, then the reader's calibration.
        if (record.mode == MeasureDistance && record.points.size() == 2 && !scale.millimetres && !(factor > 0))
            if (const std::optional<measuregeom::PixelScale> region = ultrasoundScaleOf(row, record.points))
                scale = *region;
        if (std::optional<reading::Measurement> m = measurementexchange::toReport(record, *image, scale)) {
            // The new UID goes back to the panel's record as well. Otherwise the next capture
            // would invent another one, and the same measurement would look like two when captures
            // are joined.
            if (m->trackingUid.isEmpty()) {
                m->trackingUid = reading::newObjectUid();
                engine->setTrackingUid(i, m->trackingUid);
            }
            measured.append(*m);
        } else {
            // What has no form as a measurement, such as a text, joins the display instead of the
            // report.
            measurementexchange::toAnnotation(record, *image, &display.graphics, &display.texts);
        }
    }
    // The state's displayed area means nothing without the size and shape of the pixels.
    const db::InstanceRow& shown = rows.value(std::clamp(panel->currentSliceIndex(), 0, int(rows.size()) - 1));
    display.imageSize = QSize(panel->imageWidth(), panel->imageHeight());
    // The best known source wins: pixel spacing, then detector spacing, then the bare aspect
    // ratio. X is the distance between columns and Y between rows, so X 0.2 and Y 0.3 give row
    // spacing 0.3 and column spacing 0.2.
    if (shown.pixelSpacingX > 0 && shown.pixelSpacingY > 0) {
        display.pixelRowSpacing = shown.pixelSpacingY;
        display.pixelColumnSpacing = shown.pixelSpacingX;
    } else if (shown.imagerPixelSpacingX > 0 && shown.imagerPixelSpacingY > 0) {
        display.pixelRowSpacing = shown.imagerPixelSpacingY;
        display.pixelColumnSpacing = shown.imagerPixelSpacingX;
    } else if (shown.pixelAspectRatio > 0) {
        // A ratio carries no millimetres: 1.5 is stored as 1.5 to 1.0, and the flag says that only
        // the shape is meant.
        display.pixelRowSpacing = shown.pixelAspectRatio;
        display.pixelColumnSpacing = 1.0;
        display.pixelAspectOnly = true;
    }
    // A multi-frame file has a row for each frame, but the state names an instance once: 30 rows
    // of one file give one entry, with frame 0.
    QSet<QString> seen;
    for (const db::InstanceRow& row : rows) {
        const std::optional<reading::ImageRef> image = imageOfFile(row.filePath, 0);
        if (image && !seen.contains(image->sopInstanceUid)) {
            seen.insert(image->sopInstanceUid);
            reading::ImageRef whole = *image;
            whole.frame = 0;
            display.images.append(whole);
        }
    }
    QSet<QString> shownImages; // a single frame's image is named with frame 0 or 1 alike
    for (const db::InstanceRow& row : rows)
        if (std::optional<reading::ImageRef> image = imageOfFile(row.filePath, row.frameIndex)) {
            shownImages.insert(keyOf(*image));
            // Adds the other spelling of the image: frame 0 also enters as 1, and frame 5 also as
            // 0. So a measurement that names the whole instance counts as shown when one of its
            // frames is.
            image->frame = image->frame > 0 ? 0 : 1;
            shownImages.insert(keyOf(*image));
        }
    // Only measurements on images the panel leaves out are carried over. One on a shown image that
    // is missing from the records was deleted by the reader and must not come back.
    UniqueMeasurements measuredOnce(&measured);
    for (const reading::Measurement& m : before)
        if (!shownImages.contains(keyOf(m.image)))
            measuredOnce.add(m);
    if (displayBefore) {
        // Takes graphics and texts alike, with the overloads of drawnAlike comparing the contents.
        // Image and layer are compared here, so the same shape on another layer counts as a
        // different one.
        const auto has = [this](const auto& list, const auto& item) {
            return std::any_of(list.cbegin(), list.cend(), [&](const auto& other) {
                return keyOf(other.image) == keyOf(item.image) && other.layer == item.layer && drawnAlike(other, item);
            });
        };
        for (const reading::GraphicObject& g : displayBefore->graphics)
            if (!shownImages.contains(keyOf(g.image)) && !has(display.graphics, g))
                display.graphics.append(g);
        for (const reading::TextObject& t : displayBefore->texts)
            if (!shownImages.contains(keyOf(t.image)) && !has(display.texts, t))
                display.texts.append(t);
        // Images hidden by a filter stay in the state's list, so saving from a filtered panel does
        // not narrow the state to the images then on screen. References to other series are not
        // carried over.
        for (const reading::ImageRef& image : displayBefore->images)
            if (!seen.contains(image.sopInstanceUid) && seriesOfImage(image.sopInstanceUid) == seriesUid) {
                seen.insert(image.sopInstanceUid);
                display.images.append(image);
            }
    }
    // From here on restore and drawRecords use this entry instead of the loaded objects, even if
    // its list of measurements is empty.
    w.captured = true;
    w.measurements = measured;
    w.display = display;
}

// Compares the drawing alone, with no tolerance for coordinates; image and layer are left to the
// caller.
bool ReadingSession::drawnAlike(const reading::GraphicObject& a, const reading::GraphicObject& b)
{
    return a.type == b.type && a.points == b.points && a.filled == b.filled;
}

// The box and the anchor count as well as the words, so the same text placed elsewhere is another
// annotation.
bool ReadingSession::drawnAlike(const reading::TextObject& a, const reading::TextObject& b)
{
    return a.text == b.text && a.box == b.box && a.anchor == b.anchor;
}

void ReadingSession::captureAll()
{
    // Two panels may show one series: their records are joined, the display is the last one's.
    QHash<QString, QList<reading::Measurement>> joined;
    QHash<QString, QSet<QString>> joinedUids;
    QHash<QString, std::optional<reading::PresentationState>> displays;
    // Each capture overwrites the series' single entry in work, so its result is copied out before
    // the next panel of that series is taken. The joined lists are written back after the loop.
    for (ImageViewportWidget* panel : livePanels()) {
        const QString uid = panel->seriesOverlayInfo().seriesInstanceUid;
        capture(panel, uid);
        // capture may have returned without storing anything. Asking contains first keeps
        // operator[] from creating an empty entry for such a series.
        if (!work.contains(uid) || !work[uid].captured)
            continue;
        QList<reading::Measurement>& list = joined[uid];
        QSet<QString>& listedUids = joinedUids[uid];
        // Of two records with one tracking UID the earlier panel's stays. Records without a UID
        // cannot be compared and are all kept.
        for (const reading::Measurement& m : std::as_const(work[uid].measurements)) {
            if (!m.trackingUid.isEmpty()) {
                if (listedUids.contains(m.trackingUid))
                    continue;
                listedUids.insert(m.trackingUid);
            }
            list.append(m);
        }
        std::optional<reading::PresentationState>& d = displays[uid];
        // The first panel of a series gives the whole display, window and shutter included. A
        // later one adds its graphics and texts, and only if it has not settled.
        if (!d) {
            d = work[uid].display;
        } else if (work[uid].display && !settled.contains(panel)) {
            // Settled panels of one series draw the same annotations: one of them is enough.
            d->graphics += work[uid].display->graphics;
            d->texts += work[uid].display->texts;
        }
    }
    // Without this step the entry would hold just what the last captured panel of the series had.
    for (auto it = joined.begin(); it != joined.end(); ++it) {
        work[it.key()].measurements = it.value();
        work[it.key()].display = displays.value(it.key());
    }
}

// Runs in two stages: the display is applied at once, while records and annotations are left to
// finishRestore. It does nothing before loadDone; onLoaded calls it again for the panels already
// showing a series.
void ReadingSession::restore(ImageViewportWidget* panel, const QString& seriesUid)
{
    if (!panel || seriesUid.isEmpty() || !loadDone)
        return;
    if (!studySeries.contains(seriesUid))
        followStudyOfSeries(seriesUid);
    // The display goes on before the first paint; the records a turn later, so that the image is
    // on screen before a report of many measurements is drawn.
    const auto found = work.constFind(seriesUid);
    const bool captured = found != work.constEnd() && found->captured;
    const QList<readingarchive::LoadedState> states = statesOf(seriesUid);
    const int index = chosenState.value(seriesUid, 0);
    std::optional<reading::PresentationState> display;
    // Captured work outranks a saved state. A series that was captured but has no display, as
    // after chooseState, gets none here: falling back to the saved state would bring back an older
    // choice.
    if (captured && found->display)
        display = found->display;
    else if (!captured && index >= 0 && index < states.size())
        display = states[index].state;
    if (display) {
        panel->applyDisplayState(*display);
        // Noted so that finishRestore does not put a later arriving state over this one.
        stateShown.insert(seriesUid);
    }
    // There is one entry per panel, so a second restore replaces the first. The earlier timer then
    // finishes the newer request, and the later timer finds nothing to do.
    pendingRestore.insert(panel, PendingRestore{seriesUid, display});
    // The panel may be destroyed before the timer fires, hence the guarded pointer; the session as
    // context cancels the call if the session goes first.
    QTimer::singleShot(0, this, [this, guarded = QPointer<ImageViewportWidget>(panel)] {
        if (guarded)
            finishRestore(guarded.data());
    });
}

// Reached from the timer or earlier from capture, whichever comes first. The entry is removed
// before the drawing starts, so the other call returns at once and nothing is drawn twice.
void ReadingSession::finishRestore(ImageViewportWidget* panel)
{
    const auto it = pendingRestore.constFind(panel);
    if (it == pendingRestore.constEnd())
        return;
    // Copied because erasing the entry ends the life of what the iterator points to.
    const PendingRestore pending = *it;
    pendingRestore.erase(it);
    // The panel has moved on to another series; drawing now would put these records on the wrong
    // images.
    if (panel->seriesOverlayInfo().seriesInstanceUid != pending.seriesUid)
        return;
    // Another panel of the series already shows it, with whatever the reader drew meanwhile.
    if (ImageViewportWidget* sibling = settledSibling(panel, pending.seriesUid)) {
        copyRecords(sibling, panel);
        // Carries just the shutter and the annotations across. The window and zoom of the sibling
        // are not copied, so each panel keeps its own.
        reading::PresentationState shown;
        shown.shutter = sibling->stateGraphics().shutter();
        shown.graphics = sibling->stateGraphics().graphics();
        shown.texts = sibling->stateGraphics().texts();
        restoreAnnotations(panel, shown);
    } else {
        drawRecords(panel, pending.seriesUid);
        std::optional<reading::PresentationState> display = pending.display;
        // A state that arrived while this restore waited for its turn was left for it.
        const SeriesWork w = work.value(pending.seriesUid);
        // A late state is applied only if nothing speaks against it: no state was shown for the
        // series, the reader chose none, nothing was captured and the display was not touched.
        if (!display && !stateShown.contains(pending.seriesUid) && !chosenState.contains(pending.seriesUid)
            && !w.captured && !w.displayTouched) {
            const QList<readingarchive::LoadedState> states = statesOf(pending.seriesUid);
            if (!states.isEmpty()) {
                display = states.first().state;
                panel->applyDisplayState(*display);
                stateShown.insert(pending.seriesUid);
            }
        }
        if (display)
            restoreAnnotations(panel, *display);
    }
    // Set last, when records and annotations are in place, since a settled panel serves as the
    // source for others of its series.
    settled.insert(panel, pending.seriesUid);
}

// Captured work is used even when its list is empty: the reader deleted everything, and the
// reports must not bring it back.
void ReadingSession::drawRecords(ImageViewportWidget* panel, const QString& seriesUid)
{
    const auto found = work.constFind(seriesUid);
    const bool captured = found != work.constEnd() && found->captured;
    const QList<reading::Measurement> measurements = captured ? found->measurements : loadedMeasurements(seriesUid);
    // What cannot be placed is written back as read; a prior's own measurement stays the prior's,
    // and one on an image of the series the panel leaves out stays in the series' work.
    const QList<reading::Measurement> unplaced = drawOn(panel, measurements);
    UniqueMeasurements keptOnce(&kept);
    for (const reading::Measurement& m : unplaced)
        if (!foreignByUid.contains(m.trackingUid) && seriesOfImage(m.image.sopInstanceUid) != seriesUid)
            keptOnce.add(m);
}

// Splits the state in two: what can be edited becomes records of the panel, and the rest is handed
// over to be drawn as it is. Called again with the same state it adds no second copy of a record.
void ReadingSession::restoreAnnotations(ImageViewportWidget* panel, const reading::PresentationState& state)
{
    const QList<db::InstanceRow>& rows = panel->loadedInstances();
    MeasurementController* engine = panel->measurementController();
    // The reader's own texts, arrows and lines come back to be edited; the rest is the state's,
    // drawn by the panel as the state has it.
    reading::PresentationState editable;
    QList<reading::GraphicObject> stateGraphics;
    QList<reading::TextObject> stateTexts;
    measurementexchange::splitAnnotations(state, &editable, &stateGraphics, &stateTexts);
    // Runs parallel to the rows. A row outside the index gets an empty reference, so that position
    // i keeps meaning slice i.
    QList<reading::ImageRef> sliceImages;
    for (int i = 0; i < rows.size(); ++i) {
        const std::optional<reading::ImageRef> image = imageOfFile(rows[i].filePath, rows[i].frameIndex);
        sliceImages << image.value_or(reading::ImageRef());
        if (!image)
            continue;
        for (const measurementexchange::RestoredRecord& record : measurementexchange::fromAnnotations(editable, *image)) {
            // A state read again (arrived later, shown again) draws nothing twice.
            bool drawn = false;
            // A record counts as drawn when slice, tool, points and text all agree. One the reader
            // has since moved no longer matches.
            for (const PanelMeasurement& m : engine->records())
                drawn = drawn
                        || (m.sliceIndex == i && m.mode == record.mode && m.points == record.points
                            && m.text == record.text);
            if (!drawn)
                engine->restoreRecord(i, record);
        }
    }
    panel->setShutter(state.shutter);
    panel->setStateAnnotations(stateGraphics, stateTexts, sliceImages);
}

// The instance number plus the frame offset: instance 7 gives 7 without frames and 9 for frame 3.
// Numbers below 1 count as 1.
int ReadingSession::sliceNumberOf(const reading::ImageRef& image) const
{
    const qint64 number = bySop.value(image.sopInstanceUid).instanceNumber;
    return int(std::max<qint64>(1, number)) + std::max(0, image.frame - 1);
}

// Looks at this reading's marks and then at those in otherKeys, whose entries are keyOf strings;
// the part before '#' is the instance UID.
bool ReadingSession::seriesHasKeyImages(const QString& seriesUid) const
{
    for (const reading::ImageRef& image : keyList)
        if (seriesOfImage(image.sopInstanceUid) == seriesUid)
            return true;
    for (const QString& key : otherKeys)
        if (seriesOfImage(key.section(QLatin1Char('#'), 0, 0)) == seriesUid)
            return true;
    return false;
}

// Keeps the order of the rows. One whose file is not in the index cannot be a key image and drops
// out.
QList<db::InstanceRow> ReadingSession::keyRows(const QList<db::InstanceRow>& rows) const
{
    QList<db::InstanceRow> out;
    for (const db::InstanceRow& row : rows)
        if (const std::optional<reading::ImageRef> image = imageOfFile(row.filePath, row.frameIndex))
            if (isKeyImage(*image))
                out.append(row);
    return out;
}

// A mark already held is not overwritten. The result says whether at least one image was added.
bool ReadingSession::takeRejected(const QList<readingarchive::RejectedImage>& rejected)
{
    bool added = false;
    for (const readingarchive::RejectedImage& r : rejected)
        if (!rejectedMarks.contains(keyOf(r.image))) {
            rejectedMarks.insert(keyOf(r.image), r.mark);
            added = true;
        }
    return added;
}

// The exact frame is looked up first, then the instance: for frame 4 of 1.2.3, "1.2.3#4" is tried
// and then "1.2.3#0". An empty result means not rejected.
QString ReadingSession::rejectionOf(const reading::ImageRef& image) const
{
    // A note naming the instance rejects every frame of it.
    reading::ImageRef whole = image;
    whole.frame = 0;
    return rejectedMarks.value(keyOf(image), rejectedMarks.value(keyOf(whole)));
}

// The early return spares a study without rejection notes the index lookup for each row.
bool ReadingSession::rowRejected(const db::InstanceRow& row) const
{
    if (rejectedMarks.isEmpty())
        return false;
    const std::optional<reading::ImageRef> image = imageOfFile(row.filePath, row.frameIndex);
    return image && !rejectionOf(*image).isEmpty();
}

// Neither filter may empty the panel: if all rows are rejected they are all shown, and without key
// images the key filter is ignored. Rejection goes first: of 10 rows with 2 rejected, one of those
// being the sole key image, the other 8 are shown.
QList<db::InstanceRow> ReadingSession::shownRows(const QList<db::InstanceRow>& rows, bool keysOnly, bool showRejected) const
{
    QList<db::InstanceRow> out;
    if (showRejected || rejectedMarks.isEmpty()) {
        out = rows;
    } else {
        for (const db::InstanceRow& row : rows)
            if (!rowRejected(row))
                out.append(row);
        if (out.isEmpty())
            out = rows;
    }
    if (keysOnly) {
        const QList<db::InstanceRow> keyed = keyRows(out);
        if (!keyed.isEmpty())
            out = keyed;
    }
    return out;
}

// True when each instance of the series is rejected as a whole. Asking with frame 0 means a note
// on a single frame does not count, and one instance without a mark settles the answer. A series
// with no indexed instances is not rejected.
bool ReadingSession::seriesRejected(const QString& seriesUid) const
{
    if (rejectedMarks.isEmpty())
        return false;
    bool any = false;
    for (const db::SopInstanceRow& row : bySop) {
        if (row.seriesInstanceUid != seriesUid)
            continue;
        if (rejectionOf(reading::ImageRef{row.sopClassUid, row.sopInstanceUid, row.seriesInstanceUid, 0}).isEmpty())
            return false;
        any = true;
    }
    return any;
}

// Returns whether the image is a key image now, which is also false when the panel shows no known
// image.
bool ReadingSession::toggleKeyImage(ImageViewportWidget* panel)
{
    const std::optional<reading::ImageRef> image = imageShownIn(panel);
    if (!image)
        return false;
    const QString key = keyOf(*image);
    bool now = false;
    // remove reports whether the key was there, so the test and the removal are one step. The list
    // has to follow the set in both branches.
    if (keys.remove(key)) {
        keyList.removeAll(*image);
    } else {
        keys.insert(key);
        keyList.append(*image);
        now = true;
    }
    keysChanged = true;
    setDirty(true);
    emit keyImagesChanged();
    return now;
}

// The choices stand in the order of statesOf, so a position here is the index chooseState expects.
// A chosen index outside the list leaves them all unmarked.
QList<ReadingSession::StateChoice> ReadingSession::stateChoices(const QString& seriesUid) const
{
    QList<StateChoice> out;
    const QList<readingarchive::LoadedState> states = statesOf(seriesUid);
    const int applied = chosenState.value(seriesUid, 0);
    for (int i = 0; i < states.size(); ++i) {
        const reading::ObjectHeader& h = states[i].state.header;
        QStringList parts;
        parts << (h.label.isEmpty() ? QStringLiteral("Состояние") : h.label);
        if (!h.author.isEmpty())
            parts << h.author;
        if (h.contentDateTime.isValid())
            parts << h.contentDateTime.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        out.append(StateChoice{parts.join(QStringLiteral(" — ")), i == applied});
    }
    return out;
}

// Switches the series to a saved state, or back to the plain display when the index is outside the
// list. Measurements stay; only annotations and display are exchanged.
void ReadingSession::chooseState(ImageViewportWidget* panel, int index)
{
    if (!panel)
        return;
    const QString uid = panel->seriesOverlayInfo().seriesInstanceUid;
    if (uid.isEmpty())
        return;
    // The entry itself matters too: once it exists, finishRestore no longer applies a late state
    // by itself.
    chosenState.insert(uid, index);
    // The annotations came with the state they belong to: they go with it.
    MeasurementController* engine = panel->measurementController();
    // Goes from the end, because removing a record shifts those after it and a forward loop would
    // skip some.
    for (int i = engine->count() - 1; i >= 0; --i)
        if (isAnnotation(engine->records()[i].mode))
            engine->remove(i);
    // The captured display is dropped so that the next restore does not bring back what was just
    // left; the captured measurements in the same entry are kept.
    SeriesWork& w = work[uid];
    w.display.reset();
    w.displayTouched = false;
    const QList<readingarchive::LoadedState> states = statesOf(uid);
    // Cleared first, as the plain display in the second branch sets neither shutter nor
    // annotations.
    panel->setShutter({});
    panel->setStateAnnotations({}, {}, {});
    if (index >= 0 && index < states.size()) {
        panel->applyDisplayState(states[index].state);
        restoreAnnotations(panel, states[index].state);
    } else {
        panel->applyDisplayState(reading::PresentationState());
        panel->resetWindowToDefault();
    }
}

// Joins four sources: captured work, reports of series not captured, analysis results and
// measurements no panel can draw. The panels are captured first so that their latest edits are in
// the list.
QList<ReadingSession::ListedMeasurement> ReadingSession::allMeasurements()
{
    captureAll();
    QList<ListedMeasurement> out;
    QSet<QString> done;
    for (auto it = work.constBegin(); it != work.constEnd(); ++it) {
        if (!it->captured)
            continue;
        // The captured list of a series is complete, deletions included. Without this mark the
        // loop over the reports would list deleted measurements again.
        done.insert(it.key());
        for (const reading::Measurement& m : it->measurements)
            if (!foreignUnchanged(m))
                out.append(ListedMeasurement{it.key(), m});
    }
    for (const reading::MeasurementReport& report : loadedObjects.reports)
        for (const reading::Measurement& read : report.measurements) {
            const std::optional<reading::Measurement> m = currentOf(read);
            if (!m)
                continue;
            const QString uid = seriesOfImage(m->image.sopInstanceUid);
            // Measurements in space or without a tool are left out here because onLoaded put them
            // into kept, which is listed last; they would otherwise appear twice.
            if (!done.contains(uid) && m->points3d.isEmpty() && measurementexchange::fromReport(*m))
                out.append(ListedMeasurement{uid, *m});
        }
    for (const AnalysisResults& r : std::as_const(analysisResults))
        for (const reading::Measurement& m : r.results)
            out.append(ListedMeasurement{r.seriesUid, m});
    // A stored result gives way when the same kind of analysis has been run again on its series.
    for (const reading::Measurement& m : kept)
        if (!replacedResult(m))
            out.append(ListedMeasurement{seriesOfImage(m.image.sopInstanceUid), m});
    return out;
}

// Concerns results without geometry, as a drawn measurement is not superseded this way. The colon
// closes the kind: for kind "abc", the tracking id "abc:1" matches and "abcd:1" does not.
bool ReadingSession::replacedResult(const reading::Measurement& m) const
{
    if (!m.points.isEmpty() || !m.points3d.isEmpty())
        return false;
    const QString series = seriesOfImage(m.image.sopInstanceUid);
    for (const AnalysisResults& r : analysisResults)
        if (r.seriesUid == series && m.trackingId.startsWith(r.kind + QLatin1Char(':')))
            return true;
    return false;
}

// Adds the results to the session and starts a save. When one of the first checks refuses, nothing
// is stored and done is not called. After them the results stay in the session as unsaved work,
// even if save returns false.
bool ReadingSession::putAnalysisResults(const db::InstanceRow& source, const QString& kind,
                                        const QList<reading::Measurement>& results,
                                        std::function<void(const QString&)> done)
{
    if (saveRunning || !loadDone || !db || kind.isEmpty() || results.isEmpty())
        return false;
    const std::optional<reading::ImageRef> image = ownImageOfSource(source);
    if (!image)
        return false; // another study's series
    AnalysisResults put{image->seriesInstanceUid, kind, {}};
    // Taken by value because gaps are filled in: a result without an image gets the source's, and
    // one without a tracking UID gets a new one.
    for (reading::Measurement m : results) {
        if (m.image.sopInstanceUid.isEmpty())
            m.image = *image;
        if (m.trackingUid.isEmpty())
            m.trackingUid = reading::newObjectUid();
        put.results.append(m);
    }
    // A new run replaces the earlier results of the same kind on the same series; other kinds and
    // other series keep theirs.
    analysisResults.erase(std::remove_if(analysisResults.begin(), analysisResults.end(),
                                         [&](const AnalysisResults& r) {
                                             return r.seriesUid == put.seriesUid && r.kind == kind;
                                         }),
                          analysisResults.end());
    analysisResults.append(put);
    setDirty(true);
    return save(std::move(done));
}
