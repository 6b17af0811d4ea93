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
// A configured node's name as a request may give it: at most 64 characters, no backslash, no
// control, format or line-separator characters (nothing that could hide or reorder text in the
// question the user is asked); letters of any script (empty allowed: no node named).
bool isValidNodeName(const QString& text);

// Every field at once; *error names the first bad one. A node name goes alone: with a host, a
// port or an AE title beside it the request is ambiguous.
bool isValidOpenRequest(const pacs::OpenStudyRequest& request, QString* error = nullptr);

} // namespace kavrilon
