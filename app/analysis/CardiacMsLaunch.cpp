#include "analysis/CardiacMsLaunch.h"

#include "analysis/CardiacMriWindow.h"
#include "analysis/MsLesionsDialog.h"

namespace cardiacms {

void registerFactories(launch::Factories& factories)
{
    factories.cardiacMri = [](const analysis::CardiacSaxStack& stack, const QString& label,
                              const db::Database::PatientAnthropometry& anthropometry, QWidget* parent) -> QWidget* {
        return new CardiacMriWindow(stack, label, anthropometry, parent);
    };
    factories.msLesions = [](const QString& studyUid, QWidget* parent) { return new MsLesionsDialog(studyUid, parent); };
}

} // namespace cardiacms
