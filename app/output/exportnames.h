#pragma once
// File and folder names of the image export. Names made from DICOM texts never leave the chosen
// folder: path separators and control characters become "_", a name is never "." or "..", and
// each name is capped so that the file system accepts it.

#include "viewport/SeriesOverlayInfo.h"

#include <QString>

namespace exportnames {

// Longest name component in UTF-8 bytes that the export builds (file systems allow 255).
constexpr int kMaxComponentBytes = 200;

// Replaces path separators, characters that other systems refuse and control characters by "_";
// a leading dot too, so that no hidden file or "." / ".." results. Invisible format characters
// (bidi controls, zero-width spaces) are dropped. Caps the length.
QString safeComponent(const QString& text, int maxBytes = kMaxComponentBytes);

// True when the text holds nothing but separators, dots, spaces and forbidden characters.
bool isBlankAfterCleaning(const QString& text);

// "series" for an empty description; else simplified, spaces as "_", made safe.
QString seriesPart(const QString& seriesDescription);

// Patient name and ID joined by "_", made safe; "Без_имени" when nothing is left. Safe on every
// system the folder may travel to: no trailing dots or spaces, no device name such as "CON" or
// "nul.txt" (a "_" is put in front), and capped in length.
QString patientFolderName(const QString& patientName, const QString& patientId);
QString patientFolderName(const db::SeriesOverlayInfo& overlay);

// The folder of anonymised DICOM copies: it carries no patient identity.
QString anonymousFolderName();

// The series part of an anonymised copy's names: "series01", "series02" … by the series' place in
// the export, never anything read from the source, whose description may name the patient.
QString anonymousSeriesPart(int index);

// "<prefix><series>_<NNNN>.<ext>", at least four digits.
QString numberedFileName(const QString& prefix, const QString& series, int number, const QString& extension);

// True when path lies inside folder (after resolving "." and ".." and, where they exist, links).
bool liesInside(const QString& folder, const QString& path);

} // namespace exportnames
