#pragma once
// UIDs that come from outside (PACS answers, the bridge, open links) become folder names here, so
// they are checked before use; folders are removed only where this program made them.

#include <QString>

namespace pacsuid {

// DICOM UID syntax: digit components separated by dots, no leading zero in a component of more
// than one digit, at most 64 characters.
bool isDicomUid(const QString& text);

// "Некорректный UID: «%1»" with the text shortened for display.
QString badUidText(const QString& uid);

// QTemporaryDir template (relative to the system's temporary folder) of an open without saving.
QString temporaryFolderTemplate();

// True only for a folder that a temporary open made: directly inside the system's temporary
// folder and named after the template above.
bool isRemovableTemporaryFolder(const QString& folder);

} // namespace pacsuid
