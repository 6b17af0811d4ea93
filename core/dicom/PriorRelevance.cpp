#include "dicom/PriorRelevance.h"

#include "dicom/HangingProtocol.h"
#include "dicom/PriorSelection.h"

#include <QVector>

#include <algorithm>

namespace dicom::hanging {

namespace {

constexpr BodyRegions kHead = RegionHead, kNeck = RegionNeck, kChest = RegionChest, kAbdomen = RegionAbdomen,
                      kPelvis = RegionPelvis, kSpine = RegionSpine, kBreast = RegionBreast,
                      kArm = RegionUpperLimb, kLeg = RegionLowerLimb;

// Words of body part codes and descriptions, upper case, Ё read as Е. Each word of a term matches
// the start of a word of the text, or the whole word when it ends in '$'. Longer terms are tried
// first and take their words, so that "ГРУДНОГО ОТДЕЛА" is the spine before "ГРУДН" is the chest,
// and "ТАЗОБЕДРЕННЫЙ" a hip before "ТАЗ" is the pelvis; a term of no region only takes its words
// ("ЖЕЛУДОЧКОВ" are the brain's or the heart's, not the stomach).
struct Term {
    const char* words;
    BodyRegions regions;
};

const Term kTerms[] = {
    // Combined codes and whole-body studies.
    {"WHOLEBODY", RegionWholeBody}, {"WHOLE BODY", RegionWholeBody}, {"ВСЕГО ТЕЛА", RegionWholeBody},
    {"ВСЕ ТЕЛО", RegionWholeBody}, {"HEADNECK", kHead | kNeck}, {"CHESTABDPELVIS", kChest | kAbdomen | kPelvis},
    {"CHESTABDOMEN", kChest | kAbdomen}, {"ABDOMENPELVIS", kAbdomen | kPelvis}, {"ABDPELVIS", kAbdomen | kPelvis},
    {"CAP$", kChest | kAbdomen | kPelvis}, {"THORACOABDOM", kChest | kAbdomen}, {"ТОРАКОАБДОМ", kChest | kAbdomen},
    {"AORT", kChest | kAbdomen}, {"АОРТ", kChest | kAbdomen}, {"UROGRAPH", kAbdomen | kPelvis},
    {"УРОГРАФ", kAbdomen | kPelvis},
    // Spine, before the chest and the neck its parts are named after.
    {"SPINE", kSpine}, {"SPINAL", kSpine}, {"CSPINE", kSpine}, {"TSPINE", kSpine}, {"LSPINE", kSpine},
    {"LSSPINE", kSpine}, {"TLSPINE", kSpine}, {"SSPINE", kSpine}, {"THORAC SPINE", kSpine},
    {"CERVIC SPINE", kSpine}, {"VERTEBR", kSpine}, {"LUMBAR", kSpine}, {"MYELO", kSpine}, {"ПОЗВОН", kSpine},
    {"ПОЯСНИЧН", kSpine}, {"ПОЯСНИЦ", kSpine}, {"СПИНН", kSpine}, {"СПИНН МОЗГ", kSpine}, {"ШОП$", kSpine},
    {"ГОП$", kSpine}, {"ПОП$", kSpine}, {"ГРУДН ОТДЕЛ", kSpine}, {"ШЕЙН ОТДЕЛ", kSpine},
    {"ГРУДН ПОЗВОН", kSpine}, {"ШЕЙН ПОЗВОН", kSpine}, {"SACR", kSpine | kPelvis}, {"КРЕСТЦ", kSpine | kPelvis},
    {"COCCYX", kSpine | kPelvis}, {"КОПЧИК", kSpine | kPelvis},
    // Head.
    {"HEAD", kHead}, {"BRAIN", kHead}, {"SKULL", kHead}, {"CRANI", kHead}, {"CEREB", kHead}, {"ORBIT", kHead},
    {"SINUS", kHead}, {"SELLA", kHead}, {"PITUIT", kHead}, {"IAC$", kHead}, {"TEMPORAL BONE", kHead},
    {"FACE$", kHead}, {"FACIAL", kHead}, {"MAXILL", kHead}, {"MANDIB", kHead}, {"DENTAL", kHead}, {"JAW", kHead},
    {"TMJ$", kHead}, {"ГОЛОВ", kHead}, {"ГОЛОВК", 0}, {"ГМ$", kHead}, {"МОЗГ", kHead}, {"ЧЕРЕП", kHead},
    {"ПАЗУХ", kHead}, {"ОРБИТ", kHead}, {"ГИПОФИЗ", kHead}, {"ТУРЕЦК", kHead}, {"ВИСОЧН", kHead},
    {"ЛИЦЕВ", kHead}, {"ЧЕЛЮСТ", kHead}, {"ЗУБ", kHead},
    // Neck.
    {"NECK", kNeck}, {"FEMOR NECK", kLeg}, {"THYROID", kNeck}, {"LARYN", kNeck}, {"PHARYN", kNeck},
    {"CAROTID", kNeck}, {"ШЕИ$", kNeck}, {"ШЕЯ$", kNeck}, {"ШЕЮ$", kNeck}, {"ШЕЙН", kNeck}, {"ШЕЙК", 0},
    {"ЩИТОВИД", kNeck}, {"ГОРТАН", kNeck}, {"ГЛОТК", kNeck}, {"СОНН", kNeck},
    // Chest.
    {"CHEST", kChest}, {"THORAX", kChest}, {"THORAC", kChest}, {"LUNG", kChest}, {"PULMO", kChest},
    {"HEART", kChest}, {"CARDI", kChest}, {"CORONAR", kChest}, {"MEDIASTIN", kChest}, {"RIB$", kChest},
    {"RIBS$", kChest}, {"STERN", kChest}, {"ESOPHAG", kChest}, {"BRONCH", kChest}, {"ОГК$", kChest},
    {"ГРУДН", kChest}, {"ГРУДЬ$", kChest}, {"ГРУДИ$", kChest}, {"ГРУДИН", kChest}, {"ЛЕГК", kChest},
    {"ЛЕГОЧ", kChest}, {"СЕРДЦ", kChest}, {"КАРДИ", kChest}, {"КОРОНАР", kChest}, {"СРЕДОСТЕН", kChest},
    {"ТОРАК", kChest}, {"РЕБЕР", kChest}, {"РЕБР", kChest}, {"ПИЩЕВОД", kChest}, {"БРОНХ", kChest},
    {"ЖЕЛУДОЧК", 0},
    // Breast.
    {"BREAST", kBreast}, {"MAMM", kBreast}, {"МАММ", kBreast}, {"МОЛОЧН", kBreast}, {"МОЛОЧН ЖЕЛЕЗ", kBreast},
    {"ГРУДН ЖЕЛЕЗ", kBreast},
    // Abdomen.
    {"ABDOM", kAbdomen}, {"ABD$", kAbdomen}, {"LIVER", kAbdomen}, {"HEPAT", kAbdomen}, {"KIDNEY", kAbdomen},
    {"RENAL", kAbdomen}, {"PANCREA", kAbdomen}, {"SPLEEN", kAbdomen}, {"SPLEN", kAbdomen}, {"GASTR", kAbdomen},
    {"STOMACH", kAbdomen}, {"BOWEL", kAbdomen}, {"COLON", kAbdomen}, {"ENTERO", kAbdomen},
    {"ADRENAL", kAbdomen}, {"BILIAR", kAbdomen}, {"CHOLANG", kAbdomen}, {"БРЮШН", kAbdomen},
    {"ЖИВОТ", kAbdomen}, {"ОБП$", kAbdomen}, {"ПЕЧЕН", kAbdomen}, {"ПОЧЕК$", kAbdomen}, {"ПОЧК", kAbdomen},
    {"ПОДЖЕЛУД", kAbdomen}, {"СЕЛЕЗЕН", kAbdomen}, {"ЗАБРЮШ", kAbdomen}, {"НАДПОЧЕЧН", kAbdomen},
    {"ЖЕЛУДК", kAbdomen}, {"КИШЕЧ", kAbdomen}, {"КИШК", kAbdomen}, {"ЖЕЛЧ", kAbdomen}, {"АБДОМ", kAbdomen},
    // Pelvis.
    {"PELV", kPelvis}, {"BLADDER", kPelvis}, {"PROSTAT", kPelvis}, {"UTER", kPelvis}, {"OVAR", kPelvis},
    {"RECTUM", kPelvis}, {"RECTAL", kPelvis}, {"SIJOINT", kPelvis}, {"SACROIL", kPelvis}, {"ТАЗ", kPelvis},
    {"МАЛ ТАЗ", kPelvis}, {"ОМТ$", kPelvis}, {"МОЧЕВ ПУЗЫР", kPelvis}, {"ПРОСТАТ", kPelvis},
    {"ПРЕДСТАТ", kPelvis}, {"МАТК", kPelvis}, {"ЯИЧНИК", kPelvis}, {"ПРЯМ КИШК", kPelvis},
    // Limbs.
    {"SHOULDER", kArm}, {"ELBOW", kArm}, {"WRIST", kArm}, {"HAND", kArm}, {"FINGER", kArm}, {"HUMER", kArm},
    {"FOREARM", kArm}, {"SCAPUL", kArm}, {"CLAVIC", kArm | kChest}, {"ARM$", kArm}, {"ARMS$", kArm},
    {"UPPER EXTREM", kArm}, {"UPPER LIMB", kArm}, {"ПЛЕЧ", kArm}, {"ЛОКТ", kArm}, {"ЛОКОТ", kArm},
    {"ЗАПЯСТ", kArm}, {"КИСТЬ$", kArm}, {"КИСТИ$", kArm}, {"КИСТЕЙ$", kArm}, {"ПРЕДПЛЕЧ", kArm},
    {"ЛОПАТ", kArm}, {"КЛЮЧИЦ", kArm | kChest}, {"ВЕРХН КОНЕЧН", kArm}, {"HIP$", kLeg | kPelvis},
    {"HIPS$", kLeg | kPelvis}, {"KNEE", kLeg}, {"ANKLE", kLeg}, {"FOOT", kLeg}, {"FEET", kLeg}, {"FEMUR", kLeg},
    {"FEMOR", kLeg}, {"TIBIA", kLeg}, {"FIBUL", kLeg}, {"LEG$", kLeg}, {"LEGS$", kLeg}, {"THIGH", kLeg},
    {"CALCAN", kLeg}, {"TOE$", kLeg}, {"TOES$", kLeg}, {"LOWER EXTREM", kLeg}, {"LOWER LIMB", kLeg},
    {"КОЛЕН", kLeg}, {"ГОЛЕН", kLeg}, {"СТОП", kLeg}, {"БЕДР", kLeg}, {"ТАЗОБЕДР", kLeg | kPelvis},
    {"ПЯТОЧ", kLeg}, {"НИЖН КОНЕЧН", kLeg}, {"EXTREMIT", kArm | kLeg}, {"LIMB$", kArm | kLeg}, {"LIMBS$", kArm | kLeg},
    {"КОНЕЧН", kArm | kLeg},
};

struct ParsedTerm {
    QStringList words;
    int length = 0;
    BodyRegions regions = 0;
};

const QVector<ParsedTerm>& parsedTerms()
{
    static const QVector<ParsedTerm> terms = [] {
        QVector<ParsedTerm> out;
        for (const Term& t : kTerms) {
            ParsedTerm p;
            p.words = QString::fromUtf8(t.words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& w : p.words)
                p.length += int(w.size());
            p.regions = t.regions;
            out << p;
        }
        std::stable_sort(out.begin(), out.end(), [](const ParsedTerm& a, const ParsedTerm& b) {
            return a.words.size() != b.words.size() ? a.words.size() > b.words.size() : a.length > b.length;
        });
        return out;
    }();
    return terms;
}

QStringList wordsOf(const QString& text)
{
    QString t = text.toUpper();
    t.replace(QChar(0x0401), QChar(0x0415)); // Ё → Е
    for (QChar& c : t)
        if (!c.isLetterOrNumber())
            c = QLatin1Char(' ');
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool wordMatches(const QString& word, const QString& termWord)
{
    if (termWord.endsWith(QLatin1Char('$')))
        return word == QStringView(termWord).chopped(1);
    return word.startsWith(termWord);
}

QStringList imageModalities(const StudyCandidate& s)
{
    QStringList out;
    for (const QString& m : s.modalities)
        if (isImageModality(m) && !out.contains(m.trimmed().toUpper()))
            out << m.trimmed().toUpper();
    return out;
}

} // namespace

BodyRegions regionsOfText(const QString& text)
{
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return 0;
    QVector<bool> taken(words.size(), false);
    BodyRegions regions = 0;
    for (const ParsedTerm& term : parsedTerms()) {
        const int n = int(term.words.size());
        for (int i = 0; i + n <= words.size(); ++i) {
            bool match = true;
            for (int k = 0; k < n && match; ++k)
                match = !taken[i + k] && wordMatches(words.at(i + k), term.words.at(k));
            if (!match)
                continue;
            regions |= term.regions;
            for (int k = 0; k < n; ++k)
                taken[i + k] = true;
        }
    }
    return regions;
}

BodyRegions regionsOfStudy(const StudyCandidate& study)
{
    if (const BodyRegions coded = regionsOfText(study.bodyPart))
        return coded;
    BodyRegions regions = regionsOfText(study.description);
    for (const QString& d : study.seriesDescriptions)
        regions |= regionsOfText(d);
    return regions;
}

QString regionNames(BodyRegions regions)
{
    if (regions == RegionWholeBody)
        return QStringLiteral("всё тело");
    static const char* const names[] = {"голова",       "шея",       "грудная клетка",     "брюшная полость",
                                        "малый таз",    "позвоночник", "молочные железы", "верхняя конечность",
                                        "нижняя конечность"};
    QStringList out;
    for (int bit = 0; bit < int(sizeof names / sizeof *names); ++bit)
        if (regions & (1u << bit))
            out << QString::fromUtf8(names[bit]);
    return out.join(QStringLiteral(", "));
}

QString modalityFamily(const QString& modality)
{
    const QString m = modality.trimmed().toUpper();
    // Chest films are read against each other whether a plate or a detector took them; the CT of
    // a PET-CT against a plain CT.
    if (m == QLatin1String("CR") || m == QLatin1String("DX") || m == QLatin1String("DR") || m == QLatin1String("RG"))
        return QStringLiteral("XR");
    if (m == QLatin1String("PT"))
        return QStringLiteral("CT");
    return m;
}

Relevance relevanceOf(const StudyCandidate& current, const StudyCandidate& earlier)
{
    const QStringList mine = imageModalities(current);
    const QStringList theirs = imageModalities(earlier);
    // The same modality if the two share one, else the first pair of one family.
    QString sameModality, ownRelated, theirRelated;
    for (const QString& a : mine) {
        if (theirs.contains(a)) {
            sameModality = a;
            break;
        }
        if (ownRelated.isEmpty())
            for (const QString& b : theirs)
                if (modalityFamily(a) == modalityFamily(b)) {
                    ownRelated = a;
                    theirRelated = b;
                    break;
                }
    }
    const bool family = !sameModality.isEmpty() || !ownRelated.isEmpty();
    // A node's answer may list no modality: it may still be one of the family.
    const bool familyUnknown = theirs.isEmpty();
    const QString modalityText = !sameModality.isEmpty() ? QStringLiteral("та же модальность")
                                 : family ? QStringLiteral("родственная модальность (%1 и %2)").arg(ownRelated, theirRelated)
                                 : familyUnknown ? QStringLiteral("модальность не указана")
                                                 : QStringLiteral("другая модальность (%1)").arg(theirs.join(QLatin1Char('/')));
    const BodyRegions own = regionsOfStudy(current);
    const BodyRegions other = regionsOfStudy(earlier);
    const BodyRegions shared = own & other;
    const bool regionUnknown = !own || !other;
    const QString regionText = shared ? QStringLiteral("та же область (%1)").arg(regionNames(shared))
                                      : QStringLiteral("область не указана");
    Relevance r;
    if (family && shared)
        r.rank = 0;
    else if ((family && regionUnknown) || (familyUnknown && shared))
        r.rank = 1;
    else if (shared || (familyUnknown && regionUnknown))
        r.rank = 2;
    if (r.rank >= 0)
        r.grounds = shared ? QStringLiteral("%1, %2").arg(regionText, modalityText)
                           : QStringLiteral("%1, %2").arg(modalityText, regionText);
    return r;
}

} // namespace dicom::hanging
