#include "calculators/CalculatorsLaunch.h"

#include "calculators/ClassificationHub.h"
#include "calculators/RadiologyCalculatorHub.h"
#include "viewer/LaunchRegistry.h"

namespace calculators {

QWidget* createCalculatorHub(QWidget* parent, db::Database* database, const QString& studyUid)
{
    auto* hub = new RadiologyCalculatorHub(parent, database, studyUid);
    hub->setAttribute(Qt::WA_DeleteOnClose);
    return hub;
}

QWidget* createClassificationHub(QWidget* parent)
{
    auto* hub = new ClassificationHub(parent);
    hub->setAttribute(Qt::WA_DeleteOnClose);
    return hub;
}

void registerFactories(launch::Factories& factories)
{
    factories.calculators = &createCalculatorHub;
    factories.classifications = &createClassificationHub;
}

} // namespace calculators
