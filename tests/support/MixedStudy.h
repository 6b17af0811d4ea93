#pragma once
// One study the way a department archive holds it: enhanced multi-frame images, radiographs,
// RT and SR objects, a key object selection and a presentation state, and images in every
// common compression. Files written by other tools (pydicom's and nibabel's test data, GDCM's
// JPEG 2000 encoder) are copied with the patient, study, series and instance UIDs rewritten;
// their pixel data keeps its stored transfer syntax byte for byte.

#include <QList>
#include <QString>

namespace fixtures {

struct MixedEntry {
    QString label;          // short name of what it is ("enhanced-mr", "ct-j2k-lossy", ...)
    QString path;
    QString sopClassUid;
    QString sopInstanceUid;
    QString transferSyntaxUid;
    QString seriesUid;
    bool isImage = false; // false for SR, KOS, PR and RT objects
};

struct MixedStudy {
    QString studyUid;
    QString patientId;
    QList<MixedEntry> entries;
    QString error; // why the study is incomplete; empty when every entry was written

    bool ok() const { return error.isEmpty() && !entries.isEmpty(); }
    const MixedEntry* find(const QString& label) const;
};

struct MixedStudyOptions {
    // true: the Enhanced MR is nibabel's Philips MPRAGE (176 frames, 23 MB); false: a small
    // 6-frame Enhanced MR from the fixture builder, for tests that move the study many times.
    bool realEnhancedMr = false;
};

// An MR image of the study studyUid (patient MIX0001), 32 x 24 pixels of 12 bits, whose pixel
// data is an HTJ2K lossless codestream made by OpenJPH's ojph_compress (openjph-tools),
// stored under 1.2.840.10008.1.2.4.201. The toolkit does not know that syntax, so the file meta
// header is written here. The entry's label is "mr-htj2k"; an empty path on failure, with the
// reason in *error.
MixedEntry writeHtj2kImage(const QString& path, const QString& studyUid, QString* error);

// Writes the study into dir (created). Needs python3-pydicom's and python3-nibabel's data files
// and GDCM's gdcmconv; anything missing is named in error.
MixedStudy writeMixedStudy(const QString& dir, const MixedStudyOptions& options = {});

} // namespace fixtures
