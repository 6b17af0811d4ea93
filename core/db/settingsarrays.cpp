#include "db/settingsarrays.h"

#include <QLoggingCategory>
#include <QSettings>

#include <algorithm>

namespace db::settingsarrays {

namespace {
Q_LOGGING_CATEGORY(lcArrays, "quarnelwick.settings")
} // namespace

int beginReadArray(QSettings& settings, const QString& prefix, int maxSize)
{
    const int stored = settings.beginReadArray(prefix);
    if (stored > maxSize)
        qCWarning(lcArrays).noquote() << QStringLiteral("Массив настроек «%1»: объявлено элементов: %2, прочитаны первые %3.")
                                             .arg(prefix)
                                             .arg(stored)
                                             .arg(maxSize);
    return std::clamp(stored, 0, maxSize);
}

} // namespace db::settingsarrays
