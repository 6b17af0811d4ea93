#include "analysis/StitchingLaunch.h"

#include "analysis/StitchingWindow.h"

namespace stitching {

QWidget* createStitchingWindow(const QList<launch::StitchingInput>& inputs, db::Database* database,
                               const QString& studyUid, QWidget* parent)
{
    return new StitchingWindow(inputs, database, studyUid, parent);
}

void registerFactories(launch::Factories& factories) { factories.stitching = &createStitchingWindow; }

} // namespace stitching
