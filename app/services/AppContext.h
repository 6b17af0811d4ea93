#pragma once
// What the program holds for its whole run: the settings store, the background jobs and the
// caches the core keeps between calls (built volumes, the last parsed file of the pixel samplers,
// the slice renderer's held image, decoded DCE frames, the last airway graph), with the test
// switches of those caches, and the limit of a crash report's upload. main makes
// one; a test makes its own, so that it starts from empty caches and switches of its own and
// reads and writes a settings file of its choice. While a context lives, the core's calls work on
// its settings and caches (the newest context alive wins; contexts may end in any order).

#include "analysis/AirwayLumenGraph.h"
#include "analysis/DceCurveCalculator.h"
#include "db/SettingsStore.h"
#include "render/RawPixelSampler.h"
#include "render/SliceRenderer.h"
#include "render/VolumeCache.h"
#include "services/crashreport.h"
#include "services/jobs.h"

#include <QString>

namespace services {

class AppContext {
public:
    // Over the program's settings store.
    AppContext();
    // Over a settings file of the caller's choice, in the format the program's store has.
    explicit AppContext(const QString& settingsFile);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    const db::SettingsStore& settings() const { return m_settings; }
    jobs::JobContext& jobs() { return m_jobs; }

private:
    db::SettingsStore m_settings;
    render::VolumeCacheStore m_volumes;
    render::RawPixelFileCacheStore m_pixelFiles;
    render::SliceImageCacheStore m_sliceImages;
    analysis::DceFrameCacheStore m_dceFrames;
    analysis::AirwayGraphCacheStore m_airwayGraphs;
    crashreport::UploadLimits m_uploadLimits;
    // Last, so that it ends first: its drain waits for the jobs while the caches they fill exist.
    jobs::JobContext m_jobs;
};

} // namespace services
