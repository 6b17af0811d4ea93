/*
 * Builds the context over the program's own store or a caller's settings file.
 */
#include "services/AppContext.h"

namespace services {

AppContext::AppContext() = default;

AppContext::AppContext(const QString& settingsFile) : m_settings(settingsFile) {}

} // namespace services
