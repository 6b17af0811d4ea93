#pragma once
// How the viewer gets its calculator dialog: a factory with the launcher's signature, and the
// one call that plugs it in at start-up.

#include "viewer/LaunchRegistry.h"

#include <QString>

class QWidget;

namespace calculators {

// A new, not yet shown RadiologyCalculatorHub that deletes itself when closed.
QWidget* createCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid);

void registerFactories(launch::Factories& factories);

} // namespace calculators
