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
// (empty allowed: no server named). Control characters are never part of one.
bool isValidHost(const QString& text);
// The form a person should see and the program should connect to: an address written in a
// numeric short form ("2130706433", "0x7f.1") in its dotted form; a name as it is.
QString canonicalHost(const QString& host);
bool isValidPort(qint64 port);

// All four fields at once; *error names the first bad one.
bool isValidOpenRequest(const pacs::OpenStudyRequest& request, QString* error = nullptr);

} // namespace kavrilon
