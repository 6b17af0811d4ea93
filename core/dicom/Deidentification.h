#pragma once
// De-identified copies of DICOM files under the Basic Application Level Confidentiality Profile,
// with two options: dates shifted instead of removed (intervals within a patient kept) and
// descriptions cleaned instead of removed. One Export value stands for one export: every file
// de-identified with it maps a UID to the same new UID and a patient's dates by the same offset,
// so that series, frames of reference and the references of reports, notes, presentation states
// and segmentations stay linked across the copies; another Export maps everything differently.
// Both mappings are keyed hashes of the export's secret, so files may be done on many threads.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace dicom::deid {

// The profile's actions: X remove, Z empty, D dummy value, U new UID, and the combinations where
// the choice depends on the object's definition.
enum class Action : unsigned char {
    Remove,                 // X
    Zero,                   // Z
    Dummy,                  // D
    ReplaceUid,             // U
    RemoveOrZero,           // X/Z
    RemoveOrDummy,          // X/D
    ZeroOrDummy,            // Z/D
    RemoveZeroOrDummy,      // X/Z/D
    RemoveZeroOrReplaceUid, // X/Z/U*
};

enum RuleFlag : unsigned char {
    kTemporal = 1,   // a date or time the longitudinal option shifts instead
    kDescriptor = 2, // a description the clean-descriptors option keeps, cleaned
    kStructured = 4, // structured content kept and cleaned item by item
};

struct Rule {
    quint32 tag = 0; // group << 16 | element
    const char* keyword = "";
    Action action = Action::Remove;
    unsigned char flags = 0;
};

// Every attribute the profile names, ordered by tag.
const QList<Rule>& table();
// The row of tag, or null.
const Rule* findRule(quint32 tag);
// "X", "X/Z/D" ... as the profile writes them.
QString actionCode(Action action);

struct Options {
    bool retainTemporal = false;   // dates shifted by a per-patient offset instead of removed
    bool cleanDescriptors = false; // descriptions kept without the patient's identifiers
    QString patientName = QStringLiteral("ANONYMOUS");
    QString patientId = QStringLiteral("ANONYMOUS");
};

struct Export {
    Options options;
    QByteArray secret; // random, never written anywhere
};

// A new export with a fresh secret.
Export newExport(const Options& options = {});

// "2.25.<128 bits of a keyed hash of uid>": the same uid gives the same result within one export.
QString replacementUid(const Export& exportRun, const QString& uid);
// Whole days (negative, within about ten years) added to every date of one patient.
int dateOffsetDays(const Export& exportRun, const QString& patientKey);

// Copies source to dest de-identified (dest may be source); compressed pixels are written
// uncompressed, and refused when they claim more memory than the viewer would give them. Links
// (every UR attribute) go; texts that stay lose the patient's identifiers in whatever encoding a
// file without a declared character set holds them, in Latin spelling, and phone numbers by their
// digits. On failure nothing is left at dest and *error says why.
bool deidentifyFile(const Export& exportRun, const QString& source, const QString& dest, QString* error = nullptr);

struct BurnedInFile {
    QString path;
    QString seriesUid;
    QString seriesDescription;
    int seriesNumber = 0;
    bool declared = false; // Burned In Annotation says YES; otherwise a kind that usually carries text
};
// The images that show or may show text in their pixels, which de-identification does not touch.
QList<BurnedInFile> burnedInAnnotationFiles(const QStringList& files);

} // namespace dicom::deid
