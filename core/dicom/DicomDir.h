#pragma once
// The DICOMDIR of a medium (a stick, a disc, a folder or a ZIP that travels): written for the files
// an export puts on it, and read when a medium from elsewhere is imported. The toolkit's glue
// stays in DicomDir.cpp.

#include <QString>
#include <QStringList>

namespace dicom::media {

// What carries the files; it decides which family of compressed General Purpose profiles is used.
enum class Medium { Usb, Dvd };

struct WriteReport {
    QString profile;    // "STD-GEN-CD", "STD-GEN-USB-JPEG" …
    QStringList leftOut; // "DICOM/IM000007: <reason>", files on the medium the DICOMDIR does not list
};

// True for a file ID as media want it: components of 1 to 8 characters from A–Z, 0–9 and "_",
// at most 8 of them, separated by "/".
bool isValidFileId(const QString& fileId);

// Writes "<mediumRoot>/DICOMDIR" for the files fileIds (relative to mediumRoot, "/" between
// components). The profile is the narrowest General Purpose one that admits every transfer syntax
// present: STD-GEN-CD when all are Explicit VR Little Endian, the JPEG or JPEG 2000 profile of the
// medium when those are added, else STD-GEN-MIME (any syntax). A file the DICOMDIR cannot take
// stays on the medium and is named in report->leftOut; false only when no DICOMDIR was written.
bool writeDicomDir(const QString& mediumRoot, const QStringList& fileIds, Medium medium, QString* error,
                   WriteReport* report = nullptr);

struct Contents {
    bool ok = false;    // the DICOMDIR was read (some of its records may still have been left out)
    QString error;      // why it could not be read at all
    QStringList files;  // canonical absolute paths of the files it references, in record order
    QStringList problems; // records left out and links not followed, in the user's words
};

// Limits of what a DICOMDIR may ask for: past them it is refused or its records are cut.
constexpr qint64 kMaxDicomDirBytes = qint64(256) << 20;
constexpr int kMaxRecords = 1000000;

// The DICOMDIR at the top of folder (its name in any case), or empty.
QString findDicomDir(const QString& folder);

// Reads a DICOMDIR; the medium's root is its folder. Records are followed from the root by their
// offsets, each at most once; a file ID leaving the medium (".." components, absolute, links to
// outside), a missing file and a repeated SOP Instance UID are left out with their reasons.
Contents readDicomDir(const QString& dicomDirPath);

} // namespace dicom::media
