#pragma once
// The texts of three measurement sheets, kept apart from their windows so they can be checked as
// plain functions: the lung nodule from an ellipse outline, the aorta diameter map and the
// TAVI/EVAR planning sheet.

#include "calc/RadioCalcAorta.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace radiocalc::sheets {

// ---- Lung nodule ------------------------------------------------------------------------------

// A solid nodule sized from an ellipse outline on one slice; the third semi-axis is taken as the
// mean of the two measured ones.
struct NoduleMeasure {
    bool valid = false;
    double semiAxisAMm = 0.0; // across (columns)
    double semiAxisBMm = 0.0; // down (rows)
    double largestDiameterMm = 0.0;
    // Mean of the long and short axes, (2a + 2b) / 2: the size the Lung-RADS table grades.
    double meanDiameterMm = 0.0;
    double volumeMm3 = 0.0;
};

// Rectangle of the outline in pixels and the row's spacings; a spacing ≤ 0 counts as 1 mm.
NoduleMeasure noduleFromOutline(double widthPx, double heightPx, double columnSpacingMm, double rowSpacingMm);

// The summary label: the hint without a nodule, otherwise the sizes and the Lung-RADS category.
QString noduleSummaryHtml(const NoduleMeasure& nodule, bool newAtFollowUp);

// ---- Aorta diameter map -----------------------------------------------------------------------

struct AortaLevel {
    radiocalc::AortaSegment segment = radiocalc::SinusesOfValsalva;
    double diameterMm = 0.0; // 0: not measured
};

// "#ff6060" aneurysm, "#ffc040" ectasia, "#70d070" normal, "#aaaaaa" anything else.
QString aortaVerdictColor(const QString& verdict);

// The summary line over the measured levels in table order; the first of equal largest wins.
QString aortaMapSummaryHtml(const QList<AortaLevel>& levels, bool female);

// The copied text: a header with the title and sex, then one line per measured level.
QString aortaMapText(const QString& title, const QString& sexText, const QList<AortaLevel>& levels, bool female);

int measuredLevelCount(const QList<AortaLevel>& levels);

// ---- TAVI / EVAR planning -------------------------------------------------------------------

struct TaviFields {
    double annulusAreaMm2 = 0.0;
    double annulusPerimeterMm = 0.0;
    double annulusMinMm = 0.0;
    double annulusMaxMm = 0.0;
    double sinusMm = 0.0;
    double sinotubularMm = 0.0;
    double lcaHeightMm = 0.0;
    double rcaHeightMm = 0.0;
    double minIliofemoralMm = 0.0;
};

struct EvarFields {
    double neckDiameterMm = 0.0;
    double neckLengthMm = 0.0;
    double neckAngulationDeg = 0.0;
    double maxAneurysmMm = 0.0;
    double renalToBifurcationMm = 0.0;
    double rightIliacMm = 0.0;
    double leftIliacMm = 0.0;
    double minIliacAccessMm = 0.0;
};

// The escaped warnings as a list; without warnings the green all-clear line when at least one
// field the warnings judge is filled (anyJudged), and nothing while none is: an empty sheet has
// not been judged.
QString planningWarningsHtml(const QStringList& warnings, bool anyJudged);
QString taviResultsHtml(const TaviFields& f);
QString evarResultsHtml(const EvarFields& f);

// "24.0 мм" for a value above 0 (one decimal and the suffix as given), "—" otherwise.
QString planningFieldValue(double value, const QString& suffix);
QString taviPlanningText(const QString& name, const TaviFields& f);
QString evarPlanningText(const QString& name, const EvarFields& f);

// What a "Взять" button takes from a selected measurement.
enum class TakeRule { Larger, Smaller, Angle };
struct TakenMeasure {
    int type = 0; // the measuring tool; 6 is the angle
    double lengthMm = 0.0;
    double angleDeg = 0.0;
    double minDiameterMm = 0.0;
    double maxDiameterMm = 0.0;
};
inline constexpr int kAngleTool = 6;
// The value for the field, or the message to show instead (value 0 then).
struct TakeOutcome {
    double value = 0.0;
    QString message;
};
TakeOutcome takeMeasure(TakeRule rule, const TakenMeasure& m);

} // namespace radiocalc::sheets
