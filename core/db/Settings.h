#pragma once
// The user's policy for the automatic clean-up of the study archive (settings group "cleanup").

#include <QtGlobal>

namespace db::cleanup {

struct Settings {
    bool byAgeEnabled = false;
    qint32 maxAgeDays = 90;
    bool bySizeEnabled = false;
    qint64 maxSizeBytes = 10737418240LL; // 10 GiB
};

// Reads the policy; missing keys give the defaults above, unconvertible values false or 0.
Settings load();
// Writes the policy; the store flushes itself when its object goes away.
void save(const Settings& settings);

} // namespace db::cleanup
