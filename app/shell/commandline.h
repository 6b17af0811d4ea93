#pragma once
// What the program's own command line asks for before any window exists: the help and version
// texts (printed without a display, so that scripts and the manual page generator can read them),
// and a DICOM file, DICOMDIR, folder or archive that a file manager or the desktop entry hands over.

#include <QString>
#include <QStringList>

#include <optional>

class ImportActions;

namespace commandline {

QString helpText();
QString versionText(const char* version);

// "--help"/"-h" or "--version" among argv: the text goes to standard output and the exit code
// comes back; nullopt otherwise.
std::optional<int> answerInfoOption(int argc, char** argv, const char* version);

struct ImportTarget {
    enum Kind { None, Folder, Archive };
    Kind kind = None;
    QString path;
};

// The first argument after the program that is a local path or a file:// URL: a folder is walked,
// a ZIP or 7z archive unpacked, any other file (a DICOMDIR, one DICOM file) brings the folder that
// holds it. Open links and options are not paths.
ImportTarget importTargetOf(const QStringList& arguments);

// Starts the import importTargetOf names, if any.
void importGivenFiles(ImportActions* imports, const QStringList& arguments);

} // namespace commandline
