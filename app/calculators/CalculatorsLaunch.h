#pragma once
// How the viewer gets its calculator and classification dialogs: factories with the launcher's signature, and the
// one call that plugs them in at start-up.

#include "viewer/LaunchRegistry.h"

#include <QString>

class QWidget;

namespace calculators {

// A new, not yet shown RadiologyCalculatorHub that deletes itself when closed.
QWidget* createCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid);

// A new, not yet shown ClassificationHub that deletes itself when closed.
QWidget* createClassificationHub(QWidget* parent);

void registerFactories(launch::Factories& factories);

} // namespace calculators
