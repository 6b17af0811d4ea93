#include "viewport/Calibration.h"

#include "db/SettingsStore.h"


#include <algorithm>
#include <cmath>

namespace calibration {

namespace {

const char* const kLastSizeKey = "viewer/calibrationLastSizeMm";

double usableOrZero(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d) && d > 0.0 ? d : 0.0;
}

} // namespace

bool isDicomUid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    return std::all_of(uid.cbegin(), uid.cend(), [](QChar c) { return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); });
}

QString settingsKey(const QString& seriesUid)
{
    return isDicomUid(seriesUid) ? QStringLiteral("viewer/calibration/") + seriesUid : QString();
}

double storedFactor(const QString& seriesUid)
{
    const QString key = settingsKey(seriesUid);
    return key.isEmpty() ? 0.0 : usableOrZero(db::SettingsStore::current().value(key));
}

bool storeFactor(const QString& seriesUid, double mmPerPixel)
{
    const QString key = settingsKey(seriesUid);
    if (key.isEmpty() || !std::isfinite(mmPerPixel) || mmPerPixel <= 0.0)
        return false;
    db::SettingsStore::current().setValue(key, mmPerPixel);
    return true;
}

void removeFactor(const QString& seriesUid)
{
    const QString key = settingsKey(seriesUid);
    if (!key.isEmpty())
        db::SettingsStore::current().remove(key);
}

double lastSizeMm()
{
    const QVariant stored = db::SettingsStore::current().value(QLatin1String(kLastSizeKey));
    const double size = stored.isValid() ? usableOrZero(stored) : 25.0;
    return size > 0.0 ? std::clamp(size, kMinSizeMm, kMaxSizeMm) : 25.0;
}

void storeLastSizeMm(double size)
{
    if (std::isfinite(size) && size > 0.0)
        db::SettingsStore::current().setValue(QLatin1String(kLastSizeKey), size);
}

} // namespace calibration
