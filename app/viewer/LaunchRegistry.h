#pragma once
// The one seam through which the viewer creates the windows that live in other folders (MPR, 3D,
// endoscopy, curved MPR, the analysis windows, stitching, calculators, classifications). The shell
// fills one set of factories at start-up; the viewer only asks for a window of a
// kind with the arguments that window's constructor takes, in that order. The shell hands the
// factories to each viewer it creates (ViewerServices); an entry whose window has no factory stays
// disabled. Tests hand in small stand-ins.

#include "analysis/CardiacSaxGrouper.h"
#include "analysis/DceSeriesGrouper.h"
#include "analysis/SubtractionSeriesFinder.h"
#include "db/Database.h"
#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "viewport/MeasurementSummary.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class MsLesionsTracker;
class QWidget;
class SegmentationLayer;

namespace render {
struct MprVolume;
}

namespace launch {

// One image handed to the stitching window.
struct StitchingInput {
    QString filePath;
    int frameIndex = 0;
    QString label;
    double pixelSpacingX = 0.0;
    double pixelSpacingY = 0.0;
    // The spacings are Imager Pixel Spacing (the file gives no Pixel Spacing).
    bool detectorSpacing = false;
};

using Rows = QList<db::InstanceRow>;
using Points = QList<std::array<double, 3>>;

// Curved MPR presentation: 0 curved MPR, 1 vessel analysis, 2 panoramic.
enum CurvedMprPresentation { CurvedMpr = 0, VesselAnalysis = 1, Panoramic = 2 };

// The 3D cell of the MPR window's 2 x 2 layout. Without `create` the cell holds a placeholder and
// the 3D actions are disabled.
struct VolumeViewHooks {
    std::function<QWidget*(QWidget* parent)> create;
    std::function<void(QWidget* view, std::shared_ptr<const render::MprVolume> volume, double centre, double width)>
        setVolume;
    std::function<void(QWidget* view, int rotationMode)> setRotationMode;
    std::function<void(QWidget* view)> resetView;
    std::function<void(QWidget* view, int preset)> setViewPreset;
};

// The selected measurement of the MPR window, none when nothing is selected.
using PlanningProvider = std::function<std::optional<measuregeom::Summary>()>;

// What the aorta map asks a curved reformat for: the lumen measured across the curve at the
// reference position.
struct AortaMapSample {
    double positionMm = 0.0;
    bool found = false;
    double areaMm2 = 0.0;
    double diameterMm = 0.0;
    double maxCaliperMm = 0.0;
    double minCaliperMm = 0.0;
    bool clipped = false;
};
using AortaMapSampleProvider = std::function<AortaMapSample(QString* error)>;

// Every factory returns a new, not yet shown window with `parent` as its Qt parent; the window
// deletes itself when closed. Null means nothing was created.
struct Factories {
    // MprWindow(rows, title, parent, windowCentre, windowWidth, factories): the window takes its
    // 3D cell and planning sheet from `factories`.
    std::function<QWidget*(const Rows&, const QString&, QWidget*, double, double, const Factories&)> mpr;
    // Vrt3DWindow(rows, title, parent, windowCentre, windowWidth, studyUid)
    std::function<QWidget*(const Rows&, const QString&, QWidget*, double, double, const QString&)> vrt3d;
    // EndoscopyWindow(rows, seed, windowCentre, windowWidth, title, parent)
    std::function<QWidget*(const Rows&, const std::array<double, 3>&, double, double, const QString&, QWidget*)>
        endoscopy;
    // CurvedMprWindow(volume, points, windowCentre, windowWidth, parent, presentation, initialWindow,
    // factories): the window takes its aorta map from `factories`.
    std::function<QWidget*(std::shared_ptr<render::FusionVolume>, const Points&, double, double, QWidget*, int,
                           std::optional<std::pair<double, double>>, const Factories&)>
        curvedMpr;
    // DceAnalysisWindow(series, title, parent, windowCentre, windowWidth, shown): `shown` is the
    // image the panel shows (an empty row when it shows none), where the window opens.
    std::function<QWidget*(const analysis::DceSeries&, const QString&, QWidget*, double, double,
                           const db::InstanceRow&)>
        dce;
    // CtaSubtractionWindow(pair, parent)
    std::function<QWidget*(const analysis::SubtractionResult&, QWidget*)> ctaSubtraction;
    // LungNoduleWindow, CoronaryCalciumWindow, HematomaVolumeWindow, StoneAnalysisWindow:
    // (rows, slice, title, parent, windowCentre, windowWidth)
    using SliceWindow = std::function<QWidget*(const Rows&, int, const QString&, QWidget*, double, double)>;
    SliceWindow lungNodule;
    SliceWindow coronaryCalcium;
    SliceWindow hematomaVolume;
    SliceWindow stoneAnalysis;
    // PhaseHuTableWindow(database, studyUid, seriesUid, rows, slice, title, parent, windowCentre, windowWidth)
    std::function<QWidget*(db::Database*, const QString&, const QString&, const Rows&, int, const QString&, QWidget*,
                           double, double)>
        phaseHuTable;
    // StitchingWindow(inputs, database, studyUid, parent); its signal stitchedSeriesSaved() makes
    // the viewer refresh its series list.
    std::function<QWidget*(const QList<StitchingInput>&, db::Database*, const QString&, QWidget*)> stitching;
    // CardiacMriWindow(stack, label, anthropometry, parent)
    std::function<QWidget*(const analysis::CardiacSaxStack&, const QString&, const db::Database::PatientAnthropometry&,
                           QWidget*)>
        cardiacMri;
    // RadiologyCalculatorHub(parent, database, studyUid)
    std::function<QWidget*(QWidget*, db::Database*, const QString&)> calculators;
    // ClassificationHub(parent)
    std::function<QWidget*(QWidget*)> classifications;
    // PetMipView(rows, title, parent, onPoint, asWindow): the rotating MIP of a PET series. A
    // click hands onPoint the patient position (mm) of the hottest voxel along the clicked ray. A
    // window of its own when asWindow, else a view laid over one of the viewer's panels (parent).
    std::function<QWidget*(const Rows&, const QString&, QWidget*, std::function<void(const std::array<double, 3>&)>, bool)>
        petMip;
    // MsLesionsDialog(studyUid, parent): one per viewer, created hidden with it; the viewer adds
    // the lines of its MS-lesion tool, draws the lesions and follows the list's signals.
    std::function<MsLesionsTracker*(const QString&, QWidget*)> msLesions;

    // What other folders plug into the MPR windows, each left empty until its folder registers it.
    // The MPR window's 3D cell: the 3D folder's CPU view.
    VolumeViewHooks volumeView;
    // ProcedurePlanningDialog(provider, title, parent): the MPR window's TAVI/EVAR sheet; empty
    // keeps its action disabled.
    std::function<QWidget*(PlanningProvider, const QString&, QWidget*)> planning;
    // AortaMapDialog(provider, title, parent): the curved reformat's aorta map; empty keeps its
    // action disabled.
    std::function<QWidget*(AortaMapSampleProvider, const QString&, QWidget*)> aortaMap;

    // Not a factory: the segmentation the launching viewer shows, which the MPR window draws over
    // its planes too. The viewer sets it on the copy it hands to the window; null: none.
    SegmentationLayer* segmentation = nullptr;
};

// Windows without a factory, by their class names, for messages and the read-me.
QStringList missingWindows(const Factories& factories);

} // namespace launch
