#include "analysis/ContrastLaunch.h"

#include "analysis/CtaSubtractionWindow.h"
#include "analysis/DceAnalysisWindow.h"
#include "analysis/PhaseHuTableWindow.h"

namespace contrastwindows {

void registerFactories(launch::Factories& factories)
{
    factories.dce = [](const analysis::DceSeries& series, const QString& title, QWidget* parent, double centre,
                       double width, const db::InstanceRow& shown) -> QWidget* {
        return new DceAnalysisWindow(series, title, parent, centre, width, shown);
    };
    factories.ctaSubtraction = [](const analysis::SubtractionResult& pair, QWidget* parent) -> QWidget* {
        return new CtaSubtractionWindow(pair, parent);
    };
    factories.phaseHuTable = [](db::Database* database, const QString& studyUid, const QString& seriesUid,
                                const launch::Rows& rows, int slice, const QString& title, QWidget* parent,
                                double centre, double width) -> QWidget* {
        return new PhaseHuTableWindow(database, studyUid, seriesUid, rows, slice, title, parent, centre, width);
    };
}

} // namespace contrastwindows
