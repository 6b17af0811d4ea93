#pragma once
// Checks for values that reach the program from outside (the local bridge, open links) before
// they name a study, a folder or a peer.

#include "pacs/OpenStudyRequest.h"

#include <QString>

namespace kavrilon {

// A DICOM UID: components of digits separated by single dots, 1 to 64 characters in all.
bool isDicomUid(const QString& text);
// A called AE title: at most 16 characters, no backslash, no control characters (empty allowed).
bool isValidAeTitle(const QString& text);
// A host name (letters, digits, hyphens in dot-separated labels) or an IPv4/IPv6 address
// (empty allowed: no server named).
bool isValidHost(const QString& text);
bool isValidPort(qint64 port);

// All four fields at once; *error names the first bad one.
bool isValidOpenRequest(const pacs::OpenStudyRequest& request, QString* error = nullptr);

} // namespace kavrilon
