#pragma once

#include "pacs/Config.h"

namespace pacs {

// Settings group "pacs" of the application's settings store. Missing keys give the defaults;
// write errors of the store are not reported.
Config loadConfig();
void saveConfig(const Config& config);

} // namespace pacs
