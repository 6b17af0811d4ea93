#pragma once
// Hanging protocols: for each kind of study, which series of the new study and of the patient's
// earlier ones ("priors") go in which panel of which screen, with which window, and which panels
// move together. Pure records and rules; the viewer gathers the facts of the studies it has and
// lays out what assignSeries() returns. Files: HangingProtocolFile.h; built-in protocols and
// protocols made from an arrangement: HangingProtocolDefaults.h.

#include "dicom/WildcardPattern.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace dicom::hanging {

constexpr int kMaxScreens = 4;
constexpr int kMaxGridSide = 4; // rows and columns of one screen
constexpr int kMaxPriors = 4;

enum class Orientation { Any, Axial, Coronal, Sagittal, Oblique };

// Axial, coronal or sagittal when the slice normal (row × column cosines of Image Orientation
// Patient) lies within 30° of that axis; Oblique otherwise; Any when the cosines are unusable.
Orientation orientationFromCosines(const double row[3], const double column[3]);

// False for the modalities of objects no panel shows as images (SR, PR, KO, SEG …) and for "".
bool isImageModality(const QString& modality);

// The reconstruction a CT series was made with, as far as its Convolution Kernel or, failing
// that, its description tells: sharp kernels for the lung, smooth ones for soft tissue.
enum class Reconstruction { Any, Lung, Soft };
// The projection of a radiograph: by View Position, else by its description.
enum class Projection { Any, Frontal, Lateral };

// What a panel shows: the n-th series (order, from 1) of one study among those that pass the
// other tests, series sorted by Series Number. Every test left unset lets any series through.
// A rule that asks for a plane and names no description never takes a localizer (topogram,
// scout) or a series of one slice: neither is the stack of slices such a panel is for.
struct SeriesRule {
    int study = 0; // 0 the current study, 1 the latest prior, 2 the one before …
    WildcardPattern description;
    Orientation orientation = Orientation::Any;
    WildcardPattern kernel; // Convolution Kernel
    int order = 1;
    // Descriptions the series must not have ("*FLAIR*" for a T2 panel).
    WildcardPattern notDescription;
    // Preferred, not required: series of that reconstruction first, then those of unknown one,
    // then the others, so that a study of one series still fills the panel.
    Reconstruction reconstruction = Reconstruction::Any;
    // Frontal takes every series not known to be lateral; Lateral only the lateral ones.
    Projection projection = Projection::Any;
    // Modality of the series (PT, CT …): a PET/CT study holds both, and each panel wants its own.
    WildcardPattern modality;
    // Set: the panel shows one image, not a series: the order-th image of that view ("CC", "MLO" …)
    // and side ("R", "L") among the passing series' images, series by series in their order, each
    // by Instance Number. A screening study keeps its four views in one series or in four.
    QString imageView;
    QString imageLaterality;

    bool picksImage() const { return !imageView.isEmpty() || !imageLaterality.isEmpty(); }
};

// Where a panel wants the chest wall of the mammogram it shows: the panel flips the image
// horizontally when its Patient Orientation puts the chest wall on the other side.
enum class ChestWall { Any, Left, Right };

// A window by a preset's name (the viewer's own presets, «Лёгкие», «Мозг» …) and by its values;
// the viewer takes the named preset when it knows it, else the values. Unset: the series' own.
struct WindowSetting {
    QString preset;
    double centre = 0.0;
    double width = 0.0; // > 0 when the values are set
    // The values are standardised uptake values (SUVbw), not the series' own units: the viewer
    // turns them into the series' units by its SUV factor, so that a PET and its prior, each
    // with its own dose and weight, are read on one scale.
    bool suv = false;

    bool hasValues() const { return width > 0.0; }
    bool isSet() const { return hasValues() || !preset.isEmpty(); }
};

// What a panel makes of its series: its slices; its slices with a second series laid over them
// in colour (a PET over its CT: the series rule takes the CT, the overlay rule the PET); or the
// rotating maximum intensity projection of the series (a PET).
enum class PanelKind { Series, Fused, Mip };

struct Panel {
    bool empty = false; // a cell the protocol leaves blank
    SeriesRule series;
    WindowSetting window;
    bool startMiddle = false; // shown first at the middle slice rather than the first
    PanelKind kind = PanelKind::Series;
    SeriesRule overlay; // the layer of a Fused panel
    ChestWall chestWall = ChestWall::Any;
};

struct Screen {
    int rows = 1;
    int columns = 1;
    QList<Panel> panels; // row-major, rows * columns of them at most; missing ones are blank
};

// A panel of a stage: its screen and its cell (row * columns + column) there.
struct PanelRef {
    int screen = 0;
    int panel = 0;
    bool operator==(const PanelRef& o) const { return screen == o.screen && panel == o.panel; }
};

// Panels that follow each other's scrolling, zoom and pan, or window.
struct SyncGroup {
    bool scroll = false;
    bool zoom = false;
    bool window = false;
    QList<PanelRef> panels;
};

struct Stage {
    QString name;
    QList<Screen> screens; // 1 to kMaxScreens
    QList<SyncGroup> sync;
    // Shown only when every earlier study its panels name is there: a comparison with the prior
    // opens first when there is one, and is passed over for the study's own stages when not.
    bool needsPriors = false;
};

// Which studies a protocol is for. Each set pattern must match: modality any of the study's
// modalities, body part any of its series' body parts, series description and number any series.
// allModalities: every alternative must be among the study's modalities (a PET/CT wants PT and CT);
// each counts as a rule of its own, so that a study of both is pinned down by each.
struct MatchRules {
    WildcardPattern modality;
    WildcardPattern allModalities;
    WildcardPattern bodyPart;
    WildcardPattern studyDescription;
    WildcardPattern seriesDescription;
    WildcardPattern seriesNumber;
};

struct Protocol {
    QString name;
    MatchRules match;
    int priors = 0; // how many earlier studies the stages show
    QList<Stage> stages;
};

// One image of a series as a rule placing single images sees it (mammograms).
struct ImageFacts {
    QString sopInstanceUid;
    QString filePath;
    QString view;                   // "CC", "MLO" … from the View Code Sequence
    QString laterality;             // "R", "L", "B"
    QStringList patientOrientation; // directions of the rows and of the columns
    bool forProcessing = false;     // a raw mammogram, not one to read
};

// One series as the matching sees it.
struct SeriesFacts {
    QString seriesUid;
    QString modality;
    QString description;
    int number = 0; // Series Number; 0 when absent
    QString bodyPart;
    QString kernel;
    Orientation orientation = Orientation::Any;
    QStringList imageType; // Image Type values ("ORIGINAL", "PRIMARY", "LOCALIZER" …)
    QString viewPosition;  // View Position of a radiograph (PA, AP, LL, RL …)
    int slices = 0;        // images the series holds now; 0 when not known
    QList<ImageFacts> images; // filled for mammograms only
};

Reconstruction reconstructionOf(const SeriesFacts& series);
Projection projectionOf(const SeriesFacts& series);
// A topogram, scout or localizer: by Image Type, else by its description.
bool isLocalizer(const SeriesFacts& series);

// One study: its own header and its series (in any order).
struct StudyFacts {
    QString studyUid;
    QStringList modalities;
    QString bodyPart; // of the study's first image, when the caller has it; the series' count too
    QString description;
    QList<SeriesFacts> series;
};

struct ProtocolMatch {
    int index = -1; // into the list given
    int score = 0;
};

// The protocol whose rules all hold and pin the study down most: each set rule scores 100 plus the
// literal characters of its matching alternative; equal scores go to the earlier protocol.
// nullopt when none matches (a protocol without rules matches every study with score 0).
std::optional<ProtocolMatch> bestProtocol(const QList<Protocol>& protocols, const StudyFacts& study);

// The series the rule picks from study, or empty when none passes.
QString chooseSeries(const SeriesRule& rule, const StudyFacts& study);

// What one panel of a stage gets.
struct PanelAssignment {
    int screen = 0;
    int panel = 0;
    int study = 0;
    QString seriesUid; // empty: nothing to show, see reason
    QString reason;    // why nothing is shown (Russian, for the panel)
    WindowSetting window;
    bool startMiddle = false;
    PanelKind kind = PanelKind::Series;
    QString overlaySeriesUid; // a Fused panel's layer; empty (with a reason) when none was found
    QString sopInstanceUid;   // the one image of a rule that picks images, and its file
    QString imageFile;
    bool flipHorizontal = false; // to put that image's chest wall where the panel wants it
};

// The series and image a rule that picks images takes from study: empty uids when none passes.
struct ChosenImage {
    QString seriesUid;
    const ImageFacts* image = nullptr;
};
ChosenImage chooseImage(const SeriesRule& rule, const StudyFacts& study);

// Per panel of every screen of the stage, in screen then cell order; blank cells included (with
// an empty uid and reason). priors[0] is prior 1.
QList<PanelAssignment> assignSeries(const Stage& stage, const StudyFacts& current, const QList<StudyFacts>& priors);

// Whether the stage is shown with these priors (priors[0] is prior 1; a prior not found is an
// empty StudyFacts): always, unless it needsPriors and one its panels name is missing.
bool stageAvailable(const Stage& stage, const QList<StudyFacts>& priors);
// The first stage shown at or after from going by step (+1 or -1); -1 when there is none.
int availableStage(const Protocol& protocol, const QList<StudyFacts>& priors, int from, int step = 1);

} // namespace dicom::hanging
