#pragma once
// Writing and reading the reading objects of ReadingObjects.h as DICOM files: measurement reports
// (Comprehensive 3D SR, measurement report template), presentation states (grayscale and colour
// softcopy), key object selections, and any structured report as a readable tree. Readers take
// whatever another tool wrote and keep what is sound: a broken part is left out and named in
// `problems`, never a crash. Every function returns false with *error set on failure. A writer
// given summary fills it with the archive's summary of the file it wrote, made from what it wrote,
// so that the file need not be read again to be filed.

#include "dicom/DicomFileSummary.h"
#include "dicom/ReadingObjects.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dicom::reading {

inline constexpr char kComprehensive3dSrClass[] = "1.2.840.10008.5.1.4.1.1.88.34";
inline constexpr char kGrayscalePsClass[] = "1.2.840.10008.5.1.4.1.1.11.1";
inline constexpr char kColourPsClass[] = "1.2.840.10008.5.1.4.1.1.11.2";
inline constexpr char kKeyObjectSelectionClass[] = "1.2.840.10008.5.1.4.1.1.88.59";

// A new UID under the program's root, for the objects and tracking identifiers a save makes.
QString newObjectUid();
// The folder this workstation writes a reader's objects of the study into (reports, states,
// selections, segmentations): what it made itself, as against what it received.
QString savedObjectsFolder(const QString& studyUid);

// What kind of reading object a SOP class is.
enum class ObjectKind { None, StructuredReport, PresentationState, KeyObjectSelection };
ObjectKind kindOfClass(const QString& sopClassUid);

// The header alone (no content walked), for ranking a study's objects.
bool readObjectHeader(const QString& path, ObjectHeader* header, QString* error);

// ---- measurement reports (TID 1500) ----
// Writes every measurement as a measurement group: tracking identifier and UID, finding, the
// image region (SCOORD with its image reference, or SCOORD3D with its frame of reference) and
// each value as a NUM item with its concept and UCUM unit. The author goes into the observer
// context; object.predecessor names the report this one supersedes.
bool writeMeasurementReport(const MeasurementReport& report, const NewObject& object, const QString& path,
                            QString* error, DicomFileSummary* summary = nullptr);
// The measurement groups of a TID 1500 report written by any tool. A group without a usable
// region keeps its values; problems lists what was skipped and why.
bool readMeasurementReport(const QString& path, MeasurementReport* report, QStringList* problems, QString* error);

// ---- any structured report as a tree ----
struct SrNode {
    QString relationship; // CONTAINS, HAS PROPERTIES, INFERRED FROM …
    QString valueType;    // CONTAINER, NUM, TEXT, CODE, SCOORD …
    QString concept;      // the concept name's meaning
    QString value;        // the value as a reader reads it ("12.5 mm", "Of Interest", the image named …)
    QList<SrNode> children;
};
struct SrDocument {
    ObjectHeader header;
    QString title; // the root container's concept
    SrNode root;
    int itemCount = 0;
    // Items beyond the limits (depth 64, 20,000 items) are not read.
    bool truncated = false;
    QStringList problems;
};
bool readSrDocument(const QString& path, SrDocument* document, QString* error);

// ---- presentation states ----
// A grayscale softcopy state, or a colour one when state.colour is set.
bool writePresentationState(const PresentationState& state, const NewObject& object, const QString& path,
                            QString* error, DicomFileSummary* summary = nullptr);
bool readPresentationState(const QString& path, PresentationState* state, QStringList* problems, QString* error);

// ---- key object selections ----
bool writeKeyObjectSelection(const KeyObjectSelection& selection, const NewObject& object, const QString& path,
                             QString* error, DicomFileSummary* summary = nullptr);
bool readKeyObjectSelection(const QString& path, KeyObjectSelection* selection, QStringList* problems,
                            QString* error);
// What a selection's title makes of its images: images picked for reading (Of Interest, For
// Teaching, Best In Set …), images rejected (for quality or patient safety reasons, a wrong
// worklist entry, an expired retention), or neither (manifests, treatment planning inputs, titles
// outside CID 7010). A selection without a title is read as Of Interest.
enum class SelectionPurpose { KeyImages, Rejection, Other };
SelectionPurpose purposeOf(const Code& title);
// The mark a rejected image carries, «Отклонено: …» with the reason (and the modifier's meaning,
// when the selection gives one); empty for a selection that rejects nothing.
QString rejectionText(const KeyObjectSelection& selection);

// Concepts and units the writers use, and the readers recognise.
namespace codes {
Code length();            // 410668003 SCT
Code area();              // 42798000 SCT
Code angle();             // 1483009 SCT
Code cobbAngle();         // 285285000 SCT
Code mean();              // 373098007 SCT
Code standardDeviation(); // 386136009 SCT
Code minimum();           // 255605001 SCT
Code maximum();           // 56851009 SCT
Code millimetre();        // mm UCUM
Code squareMillimetre();  // mm2 UCUM
Code degree();            // deg UCUM
Code hounsfield();        // [hnsf'U] UCUM
Code pixel();             // {pixels} UCUM, for images without a spacing
Code ofInterest();        // 113000 DCM, the default key object title
// Results of the analysis windows.
Code calciumScore();         // 112058 DCM
Code agatstonMethod();       // 112055 DCM, the calcium score's method
Code volume();               // 118565006 SCT
Code cubicCentimetre();      // cm3 UCUM (a millilitre)
Code noUnits();              // 1 UCUM
Code vascularCalcification(); // 129759000 SCT
Code hematoma();             // 35566002 SCT
Code kidneyStone();          // 95570007 SCT
Code coronaryArtery();       // 41801008 SCT, the coronary arteries together
Code leftMainCoronaryArtery(); // 3227004 SCT
Code leftAnteriorDescendingArtery(); // 59438005 SCT
Code circumflexArtery();     // 57396003 SCT
Code rightCoronaryArtery();  // 13647002 SCT
} // namespace codes

} // namespace dicom::reading
