#pragma once

#include "pacs/OpenStudyRequest.h"

#include <QString>
#include <optional>

namespace kavrilon {

// "kavrilon://open?study=…&host=…&port=…&aet=…" as an open request; absent for anything else,
// and for links whose values would be unsafe to use (see OpenRequestRules.h).
std::optional<pacs::OpenStudyRequest> parseOpenLink(const QString& text);

} // namespace kavrilon
