#pragma once

#include "pacs/OpenStudyRequest.h"

#include <QString>
#include <optional>

namespace kavrilon {

// "kavrilon://open?study=…&host=…&port=…&aet=…" or "kavrilon://open?study=…&node=<name of a
// configured node>" as an open request; absent for anything else, for links naming both a node
// and an address, and for links whose values would be unsafe to use (see OpenRequestRules.h).
std::optional<pacs::OpenStudyRequest> parseOpenLink(const QString& text);

} // namespace kavrilon
