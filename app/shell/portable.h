#pragma once
// The portable study on disk: the program copy, "portable.marker", the numbered DICOM files and
// the texts of a disc. Everything here runs on any thread and touches no widget, so that the study
// browser can copy and recompress in the background while the GUI thread shows its busy window.

#include "dicom/Deidentification.h"
#include "dicom/DicomDir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace portable {

// Name of the list of files that make up the program copy; the bundle the build makes carries it
// beside the executable, one path a line, relative to that folder.
QString manifestFileName();

// The folder whose files make the program copy: the program's own folder when it runs from its
// bundle (a manifest beside it); in a build tree, the bundle the build made beside it
// ("<build>/portable-bundle" for "<build>/app/quarnelwick") when it was made from this very
// executable (its manifest's first line names it by size and time of change);
// else the program's folder, whose executable alone then travels.
QString programCopyFolder(const QString& programFolder, const QString& executablePath);

// The DICOM toolkit's data dictionaries that a program copy carries ("dcmtk/" beside the program,
// matching the toolkit library in its "lib"): named in DCMDICTPATH, which the toolkit reads when it
// first needs the dictionary, unless the environment names its own. Without them (a build tree)
// the toolkit's compiled-in system path serves.
void useBundledDicomDictionary(const QString& programFolder);

// Top-level entries of the program folder that never travel: the prepared viewers, the archive,
// debugging and linking leftovers. Case-sensitive, as the file systems of the sticks are not.
bool isExcludedFromPortableCopy(const QString& entryPath);

// The prepared viewers beside the program, or empty when absent.
QString macViewerSourceDir(const QString& programFolder);
QString windowsViewerSourceDir(const QString& programFolder);

// Total bytes of the regular files below folder; an error ends the walk with the sum so far.
qint64 directorySize(const QString& folder);

// Files of the program copy, relative to programFolder: the manifest's entries (and the manifest)
// when the program runs from its bundle, else the executable alone. Entries that would leave the
// folder, are missing, or are excluded are left out.
QStringList programFiles(const QString& programFolder, const QString& executablePath);
qint64 filesSize(const QString& folder, const QStringList& relativePaths);

// Each file once, in order of first appearance (a multi-frame file has one archive row a frame).
QStringList distinctFiles(const QStringList& paths);

// Where the numbered file (from 1) of an export lies on its medium, as a file ID relative to the
// medium's root: "DICOM/IM000001". Upper-case names of at most 8 characters without an extension,
// as the DICOMDIR and ISO 9660 want them. A folder takes at most kFilesPerFolder files (FAT32 lists
// at most 65,534 entries a folder, file managers and other viewers slow down well before that):
// the first thousands sit in "DICOM", the next in "DICOM/D0002", "DICOM/D0003" …
constexpr int kFilesPerFolder = 5000;
QString mediumFileId(int number);

// Writes the DICOMDIR at root for the files fileIds; what went wrong, in the user's words
// (nothing when every file is listed). The files stay on the medium whatever happens.
QStringList writeDicomDir(const QString& root, const QStringList& fileIds, dicom::media::Medium medium);

// What a portable export copies: read from the archive on the GUI thread, written elsewhere.
struct ExportPlan {
    QStringList sourceFiles; // distinct, in series and instance order
    QString programFolder;
    QStringList programFiles; // relative to programFolder
    dicom::deid::Options deid{}; // how anonymised copies are made, when they are
    dicom::media::Medium medium = dicom::media::Medium::Usb; // the DICOMDIR's profiles
};

// Called with (done, total) from the working thread.
using Progress = std::function<void(int, int)>;

// Copies one file completely (a short write on a full disk is an error), replacing the target
// and keeping its permission bits; false with the system's reason.
bool copyFile(const QString& source, const QString& target, QString* reason);
// Copies a folder with all its content, replacing files; false with the reason.
bool copyTree(const QString& source, const QString& target, QString* reason);

// Program copy, marker, "DICOM/IMnnnnnn" and the DICOMDIR into target. Recompression runs on
// several threads. The first failure stops the run with one message; files written before stay.
// A DICOMDIR that could not list every file (or none) adds to warnings.
bool writeLayout(const ExportPlan& plan, const QString& target, bool anonymize, bool compressLossless,
                 const Progress& progress, QString* error, QStringList* warnings = nullptr);

// The files alone, numbered as on a medium, with their DICOMDIR, into folder (which exists).
bool writeFilesOnly(const QStringList& sourceFiles, const QString& folder, QString* error,
                    QStringList* warnings = nullptr);

// Adds the prepared viewers to a staged folder; returns the warning texts of the failed ones.
QStringList addPreparedViewers(const QString& programFolder, const QString& target, bool includeMac,
                               bool includeWindows);

// How the program copy of this build is started from the study's folder, for the texts that promise it.
QString programCopyStartHint();

// "ПРОЧТИ.txt" and "autorun.inf" of a disc: UTF-8 without mark, every line ending in CR LF.
QByteArray readmeText(bool macViewer, bool windowsViewer);
QByteArray autorunText(const QString& label);

// True when folder exists and holds an entry that is neither hidden nor a system entry.
bool isNonEmptyFolder(const QString& folder);

} // namespace portable
