#pragma once
// How the viewer gets its stitching window: a factory with the launcher's signature, and the one
// call that plugs it in at start-up.

#include "viewer/LaunchRegistry.h"

namespace stitching {

// A new, not yet shown StitchingWindow that deletes itself when closed; its stitchedSeriesSaved
// signal reaches the viewer through the launcher's connection.
QWidget* createStitchingWindow(const QList<launch::StitchingInput>& inputs, db::Database* database,
                               const QString& studyUid, QWidget* parent);

void registerFactories(launch::Factories& factories);

} // namespace stitching
