/*
 * Matches studies to hanging protocols and fills a stage's panels with series or single images.
 * bestProtocol folds the study's values once, scores every protocol's rules against them and keeps
 * the highest total. For a stage, assignSeries walks screens and cells and hands each panel's rule
 * to choose, which finds the study, then goes through chooseSeries or chooseImage; both filter
 * with passes over the order seriesInOrder gives. Nothing is kept between calls except constant
 * tables, and the facts are passed by reference: pointers to series and images found on the way
 * point into the caller's StudyFacts, which must outlive them.
 */
#include "dicom/HangingProtocol.h"

#include "dicom/MammoView.h"

#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <utility>

namespace dicom::hanging {

namespace {

// A set rule counts for more than any number of literal characters in it.
constexpr int kRuleScore = 100;
// The cap keeps one rule at 199 at most, so two matching rules (200 or more) always beat a single
// one, however long its text.
constexpr int kMaxLiteralScore = 99;

// The study's values folded once, so that hundreds of protocols compare plain strings.
struct FoldedStudy {
    // Holds the study's own modalities and those of its series together, so a modality rule is met
    // by either source.
    QStringList modalities;
    QStringList bodyParts;
    QStringList description; // one value
    QStringList seriesDescriptions;
    QStringList seriesNumbers;
};

// Folds every text the protocol rules test, the same way passes folds a series' values. Blank
// modalities and body parts of series are dropped, while descriptions and numbers are kept for
// each series, so an absent Series Number is matched as "0".
FoldedStudy foldStudy(const StudyFacts& study)
{
    FoldedStudy f;
    for (const QString& m : study.modalities)
        f.modalities.append(WildcardPattern::fold(m));
    if (!study.bodyPart.trimmed().isEmpty())
        f.bodyParts.append(WildcardPattern::fold(study.bodyPart));
    for (const SeriesFacts& s : study.series) {
        if (!s.modality.trimmed().isEmpty())
            f.modalities.append(WildcardPattern::fold(s.modality));
        if (!s.bodyPart.trimmed().isEmpty())
            f.bodyParts.append(WildcardPattern::fold(s.bodyPart));
        f.seriesDescriptions.append(WildcardPattern::fold(s.description));
        f.seriesNumbers.append(QString::number(s.number));
    }
    // Ten CT series would otherwise leave "CT" in the list ten times, to be compared again for
    // every protocol.
    f.modalities.removeDuplicates();
    f.bodyParts.removeDuplicates();
    // The list has one entry even when the description is empty, so the study description goes
    // through the same ruleScore as the lists.
    f.description = QStringList{WildcardPattern::fold(study.description)};
    return f;
}

// Score of one rule against any of the values: 0 when unset, -1 when set and nothing matches.
int ruleScore(const WildcardPattern& rule, const QStringList& values)
{
    if (!rule.isSet())
        return 0;
    // A negative weight means that no value matched. With a match, a five-letter literal such as
    // CHEST gives 100 + 5 = 105.
    const int best = rule.weight(values);
    return best < 0 ? -1 : kRuleScore + std::min(best, kMaxLiteralScore);
}

// Adds up the scores of all set rules, or gives -1 as soon as one fails: rules are joined by
// "and", and a good match elsewhere cannot make up for a miss. A protocol with modality PT and
// allModalities PT and CT scores 102 + 102 + 102 = 306 on a PET/CT study, against 102 for one that
// asks for PT alone.
int protocolScore(const MatchRules& m, const FoldedStudy& f)
{
    // Cheapest first: most protocols fail on the modality or body part and never look at the series.
    const std::pair<const WildcardPattern*, const QStringList*> rules[] = {
        {&m.modality, &f.modalities},
        {&m.bodyPart, &f.bodyParts},
        {&m.studyDescription, &f.description},
        {&m.seriesNumber, &f.seriesNumbers},
        {&m.seriesDescription, &f.seriesDescriptions}};
    int total = 0;
    for (const auto& [rule, values] : rules) {
        const int s = ruleScore(*rule, *values);
        if (s < 0)
            return -1;
        total += s;
    }
    // Each modality the study must hold all of is a rule of its own.
    for (const QString& alternative : m.allModalities.alternatives()) {
        // Each alternative is wrapped in a pattern of its own, because the whole pattern would
        // already be satisfied by any one of them.
        const int s = ruleScore(WildcardPattern(QStringList{alternative}), f.modalities);
        if (s < 0)
            return -1;
        total += s;
    }
    return total;
}

QString orientationText(Orientation o)
{
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when an orientation is added.
    switch (o) {
    case Orientation::Axial:
        return QStringLiteral("аксиальная");
    case Orientation::Coronal:
        return QStringLiteral("корональная");
    case Orientation::Sagittal:
        return QStringLiteral("сагиттальная");
    case Orientation::Oblique:
        return QStringLiteral("косая");
    case Orientation::Any:
        break;
    }
    return QString();
}

// Alternatives are joined inside the outer quotes, so two of them, A and B, read «A» или «B».
// Callers check isSet() first; an unset pattern would have nothing to put between the quotes.
QString quoted(const WildcardPattern& p)
{
    return QStringLiteral("«%1»").arg(p.alternatives().join(QStringLiteral("» или «")));
}

// Words a rule for the message choose shows when nothing passes. The reconstruction is not
// mentioned because it only ranks series and never rejects one, so it cannot be the reason for an
// empty panel. A rule with no tests and order 1 gives an empty text, for which choose has a
// general message.
QString ruleText(const SeriesRule& rule)
{
    QStringList parts;
    if (rule.modality.isSet())
        parts << QStringLiteral("модальность %1").arg(quoted(rule.modality));
    if (rule.description.isSet())
        parts << QStringLiteral("описание %1").arg(quoted(rule.description));
    if (rule.orientation != Orientation::Any)
        parts << orientationText(rule.orientation);
    if (rule.notDescription.isSet())
        parts << QStringLiteral("не %1").arg(quoted(rule.notDescription));
    if (rule.kernel.isSet())
        parts << QStringLiteral("ядро %1").arg(quoted(rule.kernel));
    if (rule.projection == Projection::Lateral)
        parts << QStringLiteral("боковая проекция");
    else if (rule.projection == Projection::Frontal)
        parts << QStringLiteral("прямая проекция");
    if (rule.order > 1)
        parts << QStringLiteral("№ %1 по порядку").arg(rule.order);
    return parts.join(QStringLiteral(", "));
}

// The series of a study by Series Number; series without one after the numbered, as listed.
QVector<const SeriesFacts*> seriesInOrder(const StudyFacts& study)
{
    QVector<const SeriesFacts*> order;
    order.reserve(study.series.size());
    for (const SeriesFacts& s : study.series)
        order.append(&s);
    // The sort must be stable: series with equal numbers, or with none, keep the order the study
    // lists them in. Numbers 0, 3, 1 come out as 1, 3, 0.
    std::stable_sort(order.begin(), order.end(), [](const SeriesFacts* a, const SeriesFacts* b) {
        const bool aNumbered = a->number > 0;
        const bool bNumbered = b->number > 0;
        // When just one of the two has a number it goes first; comparing the numbers alone would
        // put the 0 of an unnumbered series in front.
        if (aNumbered != bNumbered)
            return aNumbered;
        return a->number < b->number;
    });
    return order;
}

// The words of a text, upper-cased: "Lung 1.0 B70f" gives LUNG, 1, 0, B70F.
QStringList wordsOf(const QString& text)
{
    // Everything but letters and digits separates words, underscores included, so "t2_tirm" gives
    // T2 and TIRM. The tables and prefixes these words are compared with must therefore be in
    // upper case.
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.toUpper().split(split, Qt::SkipEmptyParts);
}

// A kernel name alone: Siemens and Canon name theirs by sharpness (B30f, Br64, I70f, FC52), the
// others by use (LUNG, BONE, STANDARD, SOFT).
Reconstruction kernelClass(const QString& word, bool singleLetters)
{
    // Anchored at the start only, so trailing letters are ignored: B70F is read as 70 and counts
    // as Lung, B30F as 30 and counts as Soft. Two digits are required right after the prefix,
    // which keeps plain words such as BONE out of this branch.
    static const QRegularExpression numbered(QStringLiteral("^(B|BR|BL|BF|BV|HR|I|IR|QR|J|FC)(\\d{2})"));
    const QRegularExpressionMatch m = numbered.match(word);
    if (m.hasMatch()) {
        const int sharpness = m.captured(2).toInt();
        // Canon's lung kernels are FC5x and FC8x; the others' from about 50 up.
        return sharpness >= 50 ? Reconstruction::Lung : Reconstruction::Soft;
    }
    // These are compared as whole words, which is why BONEPLUS and LUNGS have entries beside BONE
    // and LUNG. Bone and edge kernels belong here because the class stands for sharp
    // reconstruction, not for the organ.
    static const QStringList lung = {QStringLiteral("LUNG"),  QStringLiteral("BONE"),   QStringLiteral("BONEPLUS"),
                                     QStringLiteral("EDGE"),  QStringLiteral("SHARP"),  QStringLiteral("HRCT"),
                                     QStringLiteral("LUNGS"), QStringLiteral("ЛЁГКИЕ"), QStringLiteral("ЛЕГКИЕ"),
                                     QStringLiteral("ЛЕГОЧНОЕ"), QStringLiteral("ЛЁГОЧНОЕ"), QStringLiteral("PULMO")};
    static const QStringList soft = {QStringLiteral("SOFT"),       QStringLiteral("STANDARD"), QStringLiteral("STND"),
                                     QStringLiteral("SMOOTH"),     QStringLiteral("MEDIASTINUM"),
                                     QStringLiteral("MEDIASTINAL"), QStringLiteral("MEDIAST"), QStringLiteral("МЯГКИЕ"),
                                     QStringLiteral("МЯГКОТКАННОЕ"), QStringLiteral("СРЕДОСТЕНИЕ"), QStringLiteral("BODY")};
    if (lung.contains(word))
        return Reconstruction::Lung;
    if (soft.contains(word))
        return Reconstruction::Soft;
    // Philips names kernels by letters; in a description such letters mean nothing.
    if (singleLetters) {
        if (word == QLatin1String("L") || word == QLatin1String("YA") || word == QLatin1String("YB")
            || word == QLatin1String("YC") || word == QLatin1String("E"))
            return Reconstruction::Lung;
        if (word == QLatin1String("A") || word == QLatin1String("B") || word == QLatin1String("C"))
            return Reconstruction::Soft;
    }
    return Reconstruction::Any;
}

// The first word that names a class decides and later ones are not looked at: "Standard, lung" is
// Soft. Words that say nothing are skipped.
Reconstruction classOfWords(const QStringList& words, bool singleLetters)
{
    for (const QString& w : words)
        if (const Reconstruction r = kernelClass(w, singleLetters); r != Reconstruction::Any)
            return r;
    return Reconstruction::Any;
}

// All hard tests of a rule on one series; order and reconstruction are left to the callers, which
// count or rank what passes. A series whose orientation is unknown (Any) fails a rule that names a
// plane. A slice count of 0 means not known and does not reject the series.
bool passes(const SeriesRule& rule, const SeriesFacts& s)
{
    if (rule.orientation != Orientation::Any && s.orientation != rule.orientation)
        return false;
    if (rule.modality.isSet() && !rule.modality.matches(WildcardPattern::fold(s.modality)))
        return false;
    if (rule.description.isSet() && !rule.description.matches(WildcardPattern::fold(s.description)))
        return false;
    // The one pattern test where a match rejects: a T2 rule that excludes "*FLAIR*" turns down "T2
    // FLAIR" although its description test passed.
    if (rule.notDescription.isSet() && rule.notDescription.matches(WildcardPattern::fold(s.description)))
        return false;
    if (rule.kernel.isSet() && !rule.kernel.matches(WildcardPattern::fold(s.kernel)))
        return false;
    if (rule.projection != Projection::Any) {
        const Projection p = projectionOf(s);
        // The two sides are not mirror images: Lateral needs a series known to be lateral, while
        // Frontal refuses only those. A radiograph that says nothing about its projection thus
        // lands in the frontal panel.
        if (rule.projection == Projection::Lateral ? p != Projection::Lateral : p == Projection::Lateral)
            return false;
    }
    // A panel of a plane wants a stack of slices of it, not the scout planned on that plane.
    if (!rule.description.isSet() && rule.orientation != Orientation::Any && (isLocalizer(s) || s.slices == 1))
        return false;
    return true;
}

// 0 for a series of the wanted reconstruction, 1 of an unknown one, 2 of the other.
int reconstructionRank(const SeriesRule& rule, const SeriesFacts& s)
{
    if (rule.reconstruction == Reconstruction::Any)
        return 0;
    const Reconstruction r = reconstructionOf(s);
    // With Lung wanted, a Lung series ranks 0, an undecided one 1 and a Soft one 2; chooseSeries
    // sorts by this, lowest first.
    return r == rule.reconstruction ? 0 : r == Reconstruction::Any ? 1 : 2;
}

} // namespace

bool isImageModality(const QString& modality)
{
    static const QStringList notImages = {QStringLiteral("SR"),  QStringLiteral("PR"),       QStringLiteral("KO"),
                                          QStringLiteral("SEG"), QStringLiteral("RTSTRUCT"), QStringLiteral("REG"),
                                          QStringLiteral("DOC"), QStringLiteral("RTPLAN"),   QStringLiteral("RTDOSE")};
    const QString m = modality.trimmed();
    // Works by exclusion, so a modality the list does not name counts as an image modality; only a
    // blank one is refused outright.
    return !m.isEmpty() && !notImages.contains(m, Qt::CaseInsensitive);
}

Reconstruction reconstructionOf(const SeriesFacts& series)
{
    // The kernel has the first say, and only here do single-letter names count. The description is
    // consulted when the kernel is empty or unknown, with letters switched off, so a stray "A" or
    // "L" in it does not decide.
    const Reconstruction byKernel = classOfWords(wordsOf(series.kernel), true);
    return byKernel != Reconstruction::Any ? byKernel : classOfWords(wordsOf(series.description), false);
}

Projection projectionOf(const SeriesFacts& series)
{
    // A view position outside the two sets below, or a blank one, is not an error: the description
    // then decides.
    const QString view = series.viewPosition.trimmed().toUpper();
    if (view == QLatin1String("LL") || view == QLatin1String("RL") || view == QLatin1String("LATERAL"))
        return Projection::Lateral;
    if (view == QLatin1String("PA") || view == QLatin1String("AP"))
        return Projection::Frontal;
    // The first word that tells wins, so "PA and LAT" is Frontal. Russian words are tested by
    // their beginning, which covers their different endings.
    for (const QString& w : wordsOf(series.description)) {
        if (w == QLatin1String("LAT") || w == QLatin1String("LATERAL") || w == QLatin1String("LL")
            || w == QLatin1String("RL") || w.startsWith(QStringLiteral("БОК")))
            return Projection::Lateral;
        if (w == QLatin1String("PA") || w == QLatin1String("AP") || w.startsWith(QLatin1String("FRONT"))
            || w.startsWith(QStringLiteral("ПРЯМ")))
            return Projection::Frontal;
    }
    return Projection::Any;
}

bool isLocalizer(const SeriesFacts& series)
{
    // One LOCALIZER value in Image Type is enough. Its absence proves nothing, so the description
    // is still searched.
    for (const QString& t : series.imageType)
        if (t.trimmed().compare(QLatin1String("LOCALIZER"), Qt::CaseInsensitive) == 0)
            return true;
    static const QStringList starts = {QStringLiteral("LOCALIZ"), QStringLiteral("LOCALIS"), QStringLiteral("SCOUT"),
                                       QStringLiteral("TOPOGRAM"), QStringLiteral("SURVIEW"), QStringLiteral("SCANOGRAM"),
                                       QStringLiteral("ТОПОГРАММ"), QStringLiteral("СКАНОГРАММ")};
    // Words are compared by their beginning, so LOCALIZ covers both "Localizer" and "Localizers";
    // the word may stand anywhere in the description.
    for (const QString& w : wordsOf(series.description))
        for (const QString& start : starts)
            if (w.startsWith(start))
                return true;
    return false;
}

Orientation orientationFromCosines(const double row[3], const double column[3])
{
    // The cross product of row and column is the slice normal. Row (1,0,0) with column (0,1,0)
    // gives (0,0,1), an axial slice; with column (0,0,-1) it gives (0,1,0), a coronal one.
    const double n[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                         row[0] * column[1] - row[1] * column[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Unit vectors at right angles give a length of 1; zero or parallel ones give 0. Written as a
    // negation so that NaN, for which every comparison is false, also ends here and not in
    // Oblique.
    if (!(length > 0.5))
        return Orientation::Any;
    // cos 30°: a gantry tilt or a slightly turned head is still the plane it is read as.
    constexpr double kAxisCosine = 0.866;
    // The sign is dropped because a normal pointing either way along an axis is the same plane.
    // Dividing by the length makes up for cosines that are not exactly of unit length.
    const double x = std::abs(n[0]) / length;
    const double y = std::abs(n[1]) / length;
    const double z = std::abs(n[2]) / length;
    // A normal tilted 25° from the axis has cosine 0.906 and is still Axial; at 45° it has 0.707
    // and is Oblique. Two components cannot both reach 0.866, since their squares would add up to
    // more than 1, so the order of these tests does not matter.
    if (z >= kAxisCosine)
        return Orientation::Axial;
    if (y >= kAxisCosine)
        return Orientation::Coronal;
    if (x >= kAxisCosine)
        return Orientation::Sagittal;
    return Orientation::Oblique;
}

std::optional<ProtocolMatch> bestProtocol(const QList<Protocol>& protocols, const StudyFacts& study)
{
    const FoldedStudy folded = foldStudy(study);
    std::optional<ProtocolMatch> best;
    for (int i = 0; i < protocols.size(); ++i) {
        const int score = protocolScore(protocols.at(i).match, folded);
        // Only a strictly higher score replaces the best so far, which leaves ties with the
        // earlier protocol. A score of 0 is accepted, so a protocol without rules serves as a
        // fallback.
        if (score >= 0 && (!best || score > best->score))
            best = ProtocolMatch{i, score};
    }
    return best;
}

ChosenImage chooseImage(const SeriesRule& rule, const StudyFacts& study)
{
    // Counts down over the images of all passing series together, not per series: if the first
    // series holds one fitting image, order 2 takes the first fitting one of the next. An order
    // below 1 is treated as 1.
    int left = std::max(1, rule.order);
    for (const SeriesFacts* s : seriesInOrder(study)) {
        if (!passes(rule, *s))
            continue;
        for (const ImageFacts& image : s->images) {
            // Raw detector data is processed for reading first; it is never hung as it is.
            if (image.forProcessing)
                continue;
            // An empty view or side in the rule lets every image through, so a rule may fix just
            // one of the two.
            if (!rule.imageView.isEmpty() && image.view.compare(rule.imageView, Qt::CaseInsensitive) != 0)
                continue;
            if (!rule.imageLaterality.isEmpty()
                && image.laterality.compare(rule.imageLaterality, Qt::CaseInsensitive) != 0)
                continue;
            if (--left == 0)
                return {s->seriesUid, &image};
        }
    }
    return {};
}

QString chooseSeries(const SeriesRule& rule, const StudyFacts& study)
{
    // A rule for single images is answered by the series that holds the image; reconstruction
    // ranking plays no part on that path.
    if (rule.picksImage())
        return chooseImage(rule, study).seriesUid;
    QVector<const SeriesFacts*> passing;
    for (const SeriesFacts* s : seriesInOrder(study))
        if (passes(rule, *s))
            passing.append(s);
    // Stability keeps the Series Number order within each rank. With Lung wanted and series 2
    // Soft, 3 undecided and 4 Lung, the order becomes 4, 3, 2, and order 1 takes series 4.
    std::stable_sort(passing.begin(), passing.end(), [&rule](const SeriesFacts* a, const SeriesFacts* b) {
        return reconstructionRank(rule, *a) < reconstructionRank(rule, *b);
    });
    const int order = std::max(1, rule.order);
    // An order past the end gives an empty uid instead of the last series, so a panel for a second
    // series stays blank when there is only one.
    return order <= passing.size() ? passing.at(order - 1)->seriesUid : QString();
}

namespace {

// Turns a rule's study number into a record: 0 is the current study, n is priors[n - 1]. A
// negative number, one past the list or an empty placeholder gives nullptr, which callers must
// check.
const StudyFacts* studyOf(int study, const StudyFacts& current, const QList<StudyFacts>& priors)
{
    if (study == 0)
        return &current;
    if (study > 0 && study <= priors.size() && !priors.at(study - 1).studyUid.isEmpty())
        return &priors.at(study - 1);
    // A prior not found is an empty record: a prior made by hand without a UID still counts when
    // it holds series.
    if (study > 0 && study <= priors.size() && !priors.at(study - 1).series.isEmpty())
        return &priors.at(study - 1);
    return nullptr;
}

// The series a rule picks, or empty with the reason for the panel; *image the image of a rule
// that picks images.
QString choose(const SeriesRule& rule, const StudyFacts& current, const QList<StudyFacts>& priors, QString* reason,
               const ImageFacts** image = nullptr)
{
    // reason must not be null; it is cleared first so that text from an earlier call with the same
    // string does not survive a success.
    reason->clear();
    const StudyFacts* study = studyOf(rule.study, current, priors);
    if (!study) {
        *reason = rule.study == 1 ? QStringLiteral("Нет предыдущего исследования")
                                  : QStringLiteral("Нет предыдущего исследования № %1").arg(rule.study);
        return QString();
    }
    const ChosenImage chosen = rule.picksImage() ? chooseImage(rule, *study) : ChosenImage{chooseSeries(rule, *study), nullptr};
    const QString uid = chosen.seriesUid;
    // Reached only when the study was found: on the early return above *image is left untouched,
    // so the caller has to set it to null beforehand.
    if (image)
        *image = chosen.image;
    // The most general cause is reported first: a study without series, then a missing image, then
    // the tests of the rule.
    if (uid.isEmpty()) {
        const QString text = ruleText(rule);
        if (study->series.isEmpty())
            *reason = QStringLiteral("В исследовании нет серий");
        else if (rule.picksImage())
            *reason = QStringLiteral("Нет снимка %1")
                          .arg(QStringList{rule.imageLaterality, rule.imageView}.join(QLatin1Char(' ')).trimmed());
        else if (text.isEmpty())
            *reason = QStringLiteral("В исследовании нет такой серии");
        else
            *reason = QStringLiteral("Нет серии: %1").arg(text);
    }
    return uid;
}

} // namespace

// Asks only whether the prior studies named by the panels exist, not whether a fitting series is
// in them; a panel may still come out empty with a reason.
bool stageAvailable(const Stage& stage, const QList<StudyFacts>& priors)
{
    if (!stage.needsPriors)
        return true;
    // Stands in for the current study, which studyOf needs as an argument; rules for study 0 are
    // skipped here, so it is never the answer.
    const StudyFacts none;
    for (const Screen& sc : stage.screens)
        for (const Panel& p : sc.panels) {
            if (p.empty)
                continue;
            // The overlay rule counts only on a Fused panel. On other kinds it is not used, and a
            // prior named there must not hide the stage.
            for (const SeriesRule* rule : {&p.series, &p.overlay})
                if (rule->study > 0 && !(rule == &p.overlay && p.kind != PanelKind::Fused)
                    && !studyOf(rule->study, none, priors))
                    return false;
        }
    return true;
}

int availableStage(const Protocol& protocol, const QList<StudyFacts>& priors, int from, int step)
{
    // Reduced to one stage at a time in either direction; a step of 0 becomes +1, as the loop
    // would otherwise stay on one unavailable stage for ever.
    step = step < 0 ? -1 : 1;
    // The search does not wrap round, and a start outside the list gives -1 at once.
    for (int i = from; i >= 0 && i < protocol.stages.size(); i += step)
        if (stageAvailable(protocol.stages.at(i), priors))
            return i;
    return -1;
}

QList<PanelAssignment> assignSeries(const Stage& stage, const StudyFacts& current, const QList<StudyFacts>& priors)
{
    QList<PanelAssignment> result;
    for (int screen = 0; screen < stage.screens.size(); ++screen) {
        const Screen& sc = stage.screens.at(screen);
        // The grid, not the panel list, sets the number of results: a 2 × 2 screen with three
        // panels yields four, the last one blank, and panels beyond the grid are ignored.
        const int cells = sc.rows * sc.columns;
        for (int cell = 0; cell < cells; ++cell) {
            PanelAssignment a;
            a.screen = screen;
            a.panel = cell;
            if (cell >= sc.panels.size() || sc.panels.at(cell).empty) {
                result.append(a);
                continue;
            }
            const Panel& p = sc.panels.at(cell);
            a.study = p.series.study;
            a.window = p.window;
            a.startMiddle = p.startMiddle;
            a.kind = p.kind;
            QString reason;
            const ImageFacts* image = nullptr;
            a.seriesUid = choose(p.series, current, priors, &reason, &image);
            // Copied here because reason is used again for the overlay below; it is empty when a
            // series was found.
            a.reason = reason;
            if (image) {
                a.sopInstanceUid = image->sopInstanceUid;
                a.imageFile = image->filePath;
                const int edge = MammoView::chestWallEdge(image->patientOrientation);
                // Uses the same signs as edge: -1 left, 1 right, 0 no wish. An image with its
                // chest wall at -1 in a panel that wants Right (1) is flipped; one already at 1 is
                // not.
                const int wanted = p.chestWall == ChestWall::Left ? -1 : p.chestWall == ChestWall::Right ? 1 : 0;
                // An image whose orientation says nothing is shown as it was stored.
                a.flipHorizontal = edge != 0 && wanted != 0 && edge != wanted;
            }
            // Without a base series there is nothing to lay a layer over, so the overlay is not
            // looked for and the reason for the missing base stays.
            if (!a.seriesUid.isEmpty() && p.kind == PanelKind::Fused) {
                // The panel still shows its own series without the layer, and says what is missing.
                a.overlaySeriesUid = choose(p.overlay, current, priors, &reason);
                if (a.overlaySeriesUid.isEmpty())
                    a.reason = QStringLiteral("Нет серии для совмещения: %1").arg(reason);
            }
            result.append(a);
        }
    }
    return result;
}

} // namespace dicom::hanging
