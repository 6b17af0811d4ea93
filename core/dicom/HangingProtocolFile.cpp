/*
 * Turns hanging protocols into a JSON file and back, checking what it reads before any of it is
 * kept. Reading goes from the file's bytes through the format, version and list checks to one
 * ProtocolReader per protocol, which descends from stages to screens, panels and series rules and
 * gathers faults on the way. A protocol with a fault is left out and its faults become messages,
 * while the others in the list are still returned. Writing walks the same tree through the Json
 * functions and leaves out many values that equal the reader's fallback. Both directions share the
 * name tables and the key names, so a new field has to be added to the reader, its list of known
 * keys and the writer together.
 */
#include "dicom/HangingProtocolFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace dicom::hanging {

namespace {

// Compared exactly when a file is read, so changing this text makes files already written
// unreadable.
const char kFormat[] = "quarnelwick-hanging-protocols";
// Only this version is accepted. A change of number needs a branch for the old one in
// parseProtocols, or existing files are refused whole.
constexpr int kVersion = 1;
constexpr int kMaxStages = 8;
constexpr int kMaxSyncGroups = 32;
constexpr int kMaxAlternatives = 32;
// In UTF-16 units, as QString counts them. Also the length to which unknown keys are cut before
// they go into a message.
constexpr int kMaxTextLength = 256;
constexpr int kMaxOrder = 1000;
constexpr int kMaxFaults = 10;     // per protocol
constexpr int kMaxMessages = 200;  // per file

// These tables serve both directions: the reader looks a name up to get the value, the writer a
// value to get the name. A value without a row cannot be read from a file, and the writer silently
// leaves it out.
struct OrientationName {
    Orientation value;
    const char* name;
};
// Orientation::Any has no row on purpose of the lookup: seriesRule uses it as the sign that no
// name matched, and the writer then writes no orientation.
constexpr OrientationName kOrientations[] = {{Orientation::Axial, "axial"},
                                             {Orientation::Coronal, "coronal"},
                                             {Orientation::Sagittal, "sagittal"},
                                             {Orientation::Oblique, "oblique"}};

constexpr std::pair<Reconstruction, const char*> kReconstructions[] = {{Reconstruction::Lung, "lung"},
                                                                       {Reconstruction::Soft, "soft"}};
constexpr std::pair<Projection, const char*> kProjections[] = {{Projection::Frontal, "frontal"},
                                                               {Projection::Lateral, "lateral"}};
constexpr std::pair<ChestWall, const char*> kChestWalls[] = {{ChestWall::Left, "left"}, {ChestWall::Right, "right"}};
// The views and sides a rule may place single images by, as MammoView names them.
const char* const kImageViews[] = {"CC", "MLO", "ML", "LM", "LMO", "FB", "SIO", "ISO", "XCCL", "XCCM"};
// Views and sides are compared after the file's text is upper-cased, so entries in both lists must
// be in capitals or they could never match.
const char* const kImageSides[] = {"R", "L", "B"};
// The series row lets a file name the kind outright, though the writer leaves it out for such
// panels.
constexpr std::pair<PanelKind, const char*> kPanelKinds[] = {
    {PanelKind::Series, "series"}, {PanelKind::Fused, "fused"}, {PanelKind::Mip, "mip"}};

// Reads one protocol, gathering every fault in it; the caller keeps the protocol only when none.
class ProtocolReader {
public:
    // Methods carry on after a fault with a fallback value, so one pass can report several. The
    // list is never cleared, which is why each protocol needs a reader of its own.
    QStringList faults;
    int unlisted = 0; // faults past kMaxFaults, counted only: a hostile file cannot fill the memory with messages

    // The first 10 texts are kept and later ones only counted: 14 faults give 10 texts and
    // unlisted = 4. The protocol is refused by faults being non-empty, so the cap cannot let one
    // through.
    void fault(const QString& text)
    {
        if (faults.size() < kMaxFaults)
            faults << text;
        else
            ++unlisted;
    }

    // Keys are compared case-sensitively, and an unknown one is a fault that costs the whole
    // protocol. A field added to the format must therefore be added to the matching list of known
    // keys, or files using it lose their protocols.
    void unknownKeys(const QJsonObject& o, std::initializer_list<const char*> known, const QString& where)
    {
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool found = false;
            for (const char* k : known)
                found = found || it.key() == QLatin1String(k);
            if (!found)
                fault(QStringLiteral("%1: неизвестное поле «%2»").arg(where, it.key().left(kMaxTextLength)));
        }
    }

    // False only after a fault; an absent key is fine and gives the fallback. *out is set before
    // the checks, so it holds a usable value in either case.
    bool integer(const QJsonObject& o, const char* key, int low, int high, int fallback, const QString& where, int* out)
    {
        *out = fallback;
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        // Read as a double so that a fraction is seen rather than rounded: 2.5 differs from its
        // floor 2 and is refused, 3.0 passes as 3. The range is checked before the cast, because
        // casting a double that does not fit an int is undefined.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::floor(d) || d < low || d > high) {
            fault(QStringLiteral("%1: поле «%2» должно быть целым числом от %3 до %4")
                          .arg(where, QLatin1String(key))
                          .arg(low)
                          .arg(high));
            return false;
        }
        *out = int(d);
        return true;
    }

    // Returns an empty string for an absent key, a faulty value and blank text alike, and callers
    // take that as not given. The length is checked before trimming, so surrounding spaces count
    // towards the limit.
    QString text(const QJsonObject& o, const char* key, const QString& where)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return QString();
        if (!v.isString() || v.toString().size() > kMaxTextLength) {
            fault(QStringLiteral("%1: поле «%2» должно быть строкой не длиннее %3 знаков")
                          .arg(where, QLatin1String(key))
                          .arg(kMaxTextLength));
            return QString();
        }
        return v.toString().trimmed();
    }

    // A string or an array of strings.
    WildcardPattern pattern(const QJsonObject& o, const char* key, const QString& where)
    {
        // An absent key gives an unset pattern without a fault; null is present, is neither string
        // nor array, and so is a fault.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return {};
        QStringList alternatives;
        // One flag gathers every way the value can be bad, so a list with five wrong entries costs
        // one message, not five.
        bool good = v.isString() || (v.isArray() && v.toArray().size() <= kMaxAlternatives);
        if (v.isString())
            alternatives << v.toString();
        // For a plain string toArray() is empty and this loop does nothing. An entry that is not a
        // string adds an empty one, which does no harm because good is then false and the list is
        // dropped.
        for (const QJsonValue& a : v.toArray()) {
            good = good && a.isString();
            alternatives << a.toString();
        }
        for (const QString& a : alternatives)
            good = good && a.size() <= kMaxTextLength;
        if (!good) {
            fault(QStringLiteral("%1: поле «%2» должно быть строкой или списком до %3 строк")
                          .arg(where, QLatin1String(key))
                          .arg(kMaxAlternatives));
            return {};
        }
        return WildcardPattern(alternatives);
    }

    // One of names (case-insensitive) into *out; a fault naming the choices otherwise.
    template <typename T, std::size_t N>
    void choice(const QJsonObject& o, const char* key, const std::pair<T, const char*> (&names)[N], const QString& where,
                T* out)
    {
        // *out is written only on a match, so an absent, blank or unknown value leaves the default
        // the caller's struct already had.
        const QString value = text(o, key, where);
        if (value.isEmpty())
            return;
        // Collected while searching, and used only if the search fails, when all the names have
        // been passed and the message can list them.
        QStringList all;
        for (const auto& [v, name] : names) {
            all << QLatin1String(name);
            if (value.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                *out = v;
                return;
            }
        }
        fault(QStringLiteral("%1: поле «%2» должно быть одним из: %3").arg(where, QLatin1String(key), all.join(QStringLiteral(", "))));
    }

    // Hands back an empty object after a fault, so the caller can read on without a check.
    // Follow-on faults are normal: a screen given as a number is reported both as not an object
    // and as having no panel list.
    QJsonObject object(const QJsonValue& v, const QString& where, const QString& what)
    {
        if (!v.isObject())
            fault(QStringLiteral("%1: %2 должно быть объектом").arg(where, what));
        return v.toObject();
    }

    // Each condition may be absent, which leaves its pattern unset. The keys here must stay the
    // same as those protocolJson writes.
    MatchRules match(const QJsonObject& o)
    {
        const QString where = QStringLiteral("условия");
        unknownKeys(o, {"modality", "allModalities", "bodyPart", "studyDescription", "seriesDescription", "seriesNumber"},
                    where);
        MatchRules m;
        m.modality = pattern(o, "modality", where);
        m.allModalities = pattern(o, "allModalities", where);
        m.bodyPart = pattern(o, "bodyPart", where);
        m.studyDescription = pattern(o, "studyDescription", where);
        m.seriesDescription = pattern(o, "seriesDescription", where);
        m.seriesNumber = pattern(o, "seriesNumber", where);
        return m;
    }

    // A text that must be one of names (upper-cased), or absent.
    template <size_t N>
    QString listed(const QJsonObject& o, const char* key, const char* const (&names)[N], const QString& where)
    {
        // The upper-cased form is what is returned and stored, so "mlo" in a file becomes "MLO" in
        // the rule and is written back that way.
        const QString value = text(o, key, where).trimmed().toUpper();
        if (value.isEmpty())
            return value;
        for (const char* n : names)
            if (value == QLatin1String(n))
                return value;
        QStringList all;
        for (const char* n : names)
            all << QLatin1String(n);
        fault(QStringLiteral("%1: поле «%2» должно быть одним из: %3").arg(where, QLatin1String(key), all.join(QStringLiteral(", "))));
        return QString();
    }

    // The rule under key (series or overlay) of a panel.
    SeriesRule seriesRule(const QJsonObject& o, const char* key, int priors, const QString& where, const QString& what)
    {
        SeriesRule rule;
        const QJsonValue sv = o.value(QLatin1String(key));
        // A missing key is read as an empty object, giving a rule with default values and no
        // fault. A key that is present but not an object, null included, is a fault.
        const QJsonObject s = sv.isUndefined()
            ? QJsonObject()
            : object(sv, where, QStringLiteral("поле «%1»").arg(QLatin1String(key)));
        const QString seriesWhere = where + what;
        unknownKeys(s,
                    {"study", "modality", "description", "notDescription", "orientation", "kernel", "reconstruction",
                     "projection", "order", "view", "laterality"},
                    seriesWhere);
        // The second test runs only when the number itself was good, so a bad study gives one
        // message. With priors = 1, study 1 passes and study 2 is refused, since the protocol
        // would not fetch that prior.
        if (integer(s, "study", 0, kMaxPriors, 0, seriesWhere, &rule.study) && rule.study > priors)
            fault(QStringLiteral("%1: предыдущее исследование %2, а протокол берёт предыдущих: %3")
                          .arg(seriesWhere)
                          .arg(rule.study)
                          .arg(priors));
        rule.modality = pattern(s, "modality", seriesWhere);
        rule.description = pattern(s, "description", seriesWhere);
        rule.kernel = pattern(s, "kernel", seriesWhere);
        rule.notDescription = pattern(s, "notDescription", seriesWhere);
        choice(s, "reconstruction", kReconstructions, seriesWhere, &rule.reconstruction);
        choice(s, "projection", kProjections, seriesWhere, &rule.projection);
        // Counted from 1, and 1 when absent; the writer relies on this by leaving out an order of
        // 1.
        integer(s, "order", 1, kMaxOrder, 1, seriesWhere, &rule.order);
        rule.imageView = listed(s, "view", kImageViews, seriesWhere);
        rule.imageLaterality = listed(s, "laterality", kImageSides, seriesWhere);
        const QString orientation = text(s, "orientation", seriesWhere);
        if (!orientation.isEmpty()) {
            // Any marks "nothing matched yet". If it is still there after the loop, the name was
            // unknown, so the word "any" is refused too: to accept any orientation a file leaves
            // the field out.
            rule.orientation = Orientation::Any;
            for (const OrientationName& n : kOrientations)
                if (orientation.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
                    rule.orientation = n.value;
            if (rule.orientation == Orientation::Any)
                fault(QStringLiteral("%1: ориентация «%2» не из axial, coronal, sagittal, oblique")
                              .arg(seriesWhere, orientation));
        }
        return rule;
    }

    // priors is the protocol's own count, passed down so that both the series and the overlay rule
    // can be checked against it.
    Panel panel(const QJsonValue& v, int priors, const QString& where)
    {
        Panel p;
        // null is how the file spells a blank cell, and panelJson writes it so. An empty object is
        // not the same: it is read on as a panel with default rules.
        if (v.isNull()) {
            p.empty = true;
            return p;
        }
        const QJsonObject o = object(v, where, QStringLiteral("панель"));
        unknownKeys(o, {"series", "window", "start", "kind", "overlay", "chestWall"}, where);
        choice(o, "chestWall", kChestWalls, where, &p.chestWall);
        // "first" is accepted but changes nothing, being the same as leaving the field out.
        const QString start = text(o, "start", where);
        if (start.compare(QLatin1String("middle"), Qt::CaseInsensitive) == 0)
            p.startMiddle = true;
        else if (!start.isEmpty() && start.compare(QLatin1String("first"), Qt::CaseInsensitive) != 0)
            fault(QStringLiteral("%1: поле «start» должно быть first или middle").arg(where));
        choice(o, "kind", kPanelKinds, where, &p.kind);
        p.series = seriesRule(o, "series", priors, where, QStringLiteral(", серия"));
        // Presence is what counts, so an overlay of null on a fused panel passes the first test
        // and is then reported by seriesRule as not an object.
        const bool hasOverlay = !o.value(QLatin1String("overlay")).isUndefined();
        // The overlay is required for a fused panel and refused for the other kinds. The last
        // branch is reached only with both a fused kind and an overlay, so the overlay rule is
        // never read for nothing.
        if (p.kind == PanelKind::Fused && !hasOverlay)
            fault(QStringLiteral("%1: у панели совмещения нет серии слоя «overlay»").arg(where));
        else if (p.kind != PanelKind::Fused && hasOverlay)
            fault(QStringLiteral("%1: серия слоя «overlay» бывает только у панели совмещения (kind fused)").arg(where));
        else if (hasOverlay)
            p.overlay = seriesRule(o, "overlay", priors, where, QStringLiteral(", слой"));
        const QJsonValue w = o.value(QLatin1String("window"));
        if (!w.isUndefined()) {
            const QString windowWhere = where + QStringLiteral(", окно");
            const QJsonObject wo = object(w, where, QStringLiteral("поле «window»"));
            unknownKeys(wo, {"preset", "centre", "width", "units"}, windowWhere);
            p.window.preset = text(wo, "preset", windowWhere);
            const QString units = text(wo, "units", windowWhere);
            if (units.compare(QLatin1String("SUV"), Qt::CaseInsensitive) == 0)
                p.window.suv = true;
            else if (!units.isEmpty())
                fault(QStringLiteral("%1: поле «units» может быть только SUV").arg(windowWhere));
            const QJsonValue c = wo.value(QLatin1String("centre"));
            const QJsonValue wd = wo.value(QLatin1String("width"));
            // True when exactly one of the two is given. A window with neither is allowed, for
            // instance one with only a preset.
            if (c.isUndefined() != wd.isUndefined())
                fault(QStringLiteral("%1: центр и ширина задаются вместе").arg(windowWhere));
            else if (!c.isUndefined()) {
                // Both must be numbers, the centre within ±1000000 and the width above 0 and up to
                // 1000000. Centre -600 with width 1500 passes; width 0 does not. Neither value is
                // stored unless both are good, so the window never holds half a pair.
                if (!c.isDouble() || !wd.isDouble() || !(wd.toDouble() > 0.0) || std::abs(c.toDouble()) > 1e6
                    || wd.toDouble() > 1e6)
                    fault(QStringLiteral("%1: центр и ширина должны быть числами, ширина больше нуля")
                                  .arg(windowWhere));
                else {
                    p.window.centre = c.toDouble();
                    p.window.width = wd.toDouble();
                }
            }
        }
        return p;
    }

    Screen screen(const QJsonValue& v, int priors, const QString& where)
    {
        Screen sc;
        const QJsonObject o = object(v, where, QStringLiteral("экран"));
        unknownKeys(o, {"rows", "columns", "panels"}, where);
        // A single & on purpose: && would skip the columns after a fault in the rows, leaving them
        // unread and their own fault unreported.
        const bool sized = integer(o, "rows", 1, kMaxGridSide, 1, where, &sc.rows)
            & integer(o, "columns", 1, kMaxGridSide, 1, where, &sc.columns);
        const QJsonValue panels = o.value(QLatin1String("panels"));
        if (!panels.isArray()) {
            fault(QStringLiteral("%1: нет списка панелей «panels»").arg(where));
            return sc;
        }
        const QJsonArray list = panels.toArray();
        // Skipped when the grid size was faulty, because the fallback of 1 would add a misleading
        // message. A 2×2 grid takes up to 4 panels: 3 are accepted and 5 refused. With rows and
        // columns both absent the grid is 1×1.
        if (sized && list.size() > sc.rows * sc.columns) {
            fault(QStringLiteral("%1: панелей %2, а в сетке %3×%4 их помещается %5")
                          .arg(where)
                          .arg(list.size())
                          .arg(sc.rows)
                          .arg(sc.columns)
                          .arg(sc.rows * sc.columns));
            return sc;
        }
        // Numbered from 1 in messages, as panels are in the file's sync references.
        for (int i = 0; i < list.size(); ++i)
            sc.panels.append(panel(list.at(i), priors, QStringLiteral("%1, панель %2").arg(where).arg(i + 1)));
        return sc;
    }

    // Needs the stage's screens already read, since each reference is checked against them.
    SyncGroup sync(const QJsonValue& v, const Stage& stage, const QString& where)
    {
        SyncGroup g;
        const QJsonObject o = object(v, where, QStringLiteral("группа синхронизации"));
        unknownKeys(o, {"scroll", "zoom", "window", "panels"}, where);
        // A flag that is absent or not a bool is read as false; the latter is a fault as well.
        for (auto [key, flag] : {std::pair{"scroll", &g.scroll}, {"zoom", &g.zoom}, {"window", &g.window}}) {
            const QJsonValue f = o.value(QLatin1String(key));
            if (!f.isUndefined() && !f.isBool())
                fault(QStringLiteral("%1: поле «%2» должно быть true или false").arg(where, QLatin1String(key)));
            *flag = f.toBool();
        }
        // A missing list, or a value that is not a list, comes out empty and is caught by the
        // minimum of two.
        const QJsonArray refs = o.value(QLatin1String("panels")).toArray();
        // The upper bound is the number of cells when all screens have the largest grid, so a
        // group can name each panel once.
        if (refs.size() < 2 || refs.size() > kMaxScreens * kMaxGridSide * kMaxGridSide)
            fault(QStringLiteral("%1: в группе должно быть от 2 до %2 панелей")
                      .arg(where)
                      .arg(kMaxScreens * kMaxGridSide * kMaxGridSide));
        for (const QJsonValue& r : refs) {
            const QJsonObject ro = object(r, where, QStringLiteral("ссылка на панель"));
            unknownKeys(ro, {"screen", "panel"}, where);
            int screen = 0;
            int panel = 0;
            // The range is far wider than any real grid so that a number that is merely too big
            // gets the clearer messages below, which say how many screens or panels there are. An
            // absent screen or panel means 1.
            if (!integer(ro, "screen", 1, 1000000, 1, where, &screen) || !integer(ro, "panel", 1, 1000000, 1, where, &panel))
                continue;
            if (screen > stage.screens.size()) {
                fault(QStringLiteral("%1: ссылка на экран %2, а экранов %3").arg(where).arg(screen).arg(stage.screens.size()));
                continue;
            }
            const Screen& sc = stage.screens.at(screen - 1);
            // Checked against the cells of the grid, not the panels listed: on a 2×2 screen with
            // three panels listed, panel 4 is a valid reference and panel 5 is not.
            if (panel > sc.rows * sc.columns) {
                fault(QStringLiteral("%1: ссылка на панель %2 экрана %3, а панелей на нём %4")
                              .arg(where)
                              .arg(panel)
                              .arg(screen)
                              .arg(sc.rows * sc.columns));
                continue;
            }
            // The file counts from 1, the structs from 0: screen 1, panel 2 becomes {0, 1}.
            // stageJson adds the 1 back, so the two must change together.
            g.panels.append({screen - 1, panel - 1});
        }
        // A group that links nothing would have no effect, so it is reported rather than kept.
        if (!g.scroll && !g.zoom && !g.window)
            fault(QStringLiteral("%1: не указано, что синхронизировать (scroll, zoom, window)").arg(where));
        return g;
    }

    Stage stage(const QJsonValue& v, int priors, const QString& where)
    {
        Stage st;
        const QJsonObject o = object(v, where, QStringLiteral("этап"));
        unknownKeys(o, {"name", "screens", "sync", "needsPriors"}, where);
        st.name = text(o, "name", where);
        const QJsonValue needs = o.value(QLatin1String("needsPriors"));
        if (!needs.isUndefined() && !needs.isBool())
            fault(QStringLiteral("%1: поле «needsPriors» должно быть true или false").arg(where));
        st.needsPriors = needs.toBool();
        // A missing or wrongly typed list comes out empty and gets the same message as an empty
        // one.
        const QJsonArray screens = o.value(QLatin1String("screens")).toArray();
        if (screens.isEmpty() || screens.size() > kMaxScreens) {
            fault(QStringLiteral("%1: экранов должно быть от 1 до %2").arg(where).arg(kMaxScreens));
            return st;
        }
        // Must be finished before the sync groups are read: they look up grid sizes in st.screens,
        // and with it empty each reference would be refused.
        for (int i = 0; i < screens.size(); ++i)
            st.screens.append(screen(screens.at(i), priors, QStringLiteral("%1, экран %2").arg(where).arg(i + 1)));
        const QJsonValue sync = o.value(QLatin1String("sync"));
        if (!sync.isUndefined() && (!sync.isArray() || sync.toArray().size() > kMaxSyncGroups)) {
            fault(QStringLiteral("%1: «sync» должно быть списком до %2 групп").arg(where).arg(kMaxSyncGroups));
            return st;
        }
        const QJsonArray groups = sync.toArray();
        // this-> is needed because the local value sync hides the method of that name.
        for (int i = 0; i < groups.size(); ++i)
            st.sync.append(this->sync(groups.at(i), st, QStringLiteral("%1, синхронизация %2").arg(where).arg(i + 1)));
        return st;
    }

    // Faults at this level leave out the protocol's number and name; parseProtocols puts them in
    // front.
    Protocol protocol(const QJsonObject& o)
    {
        Protocol p;
        unknownKeys(o, {"name", "match", "priors", "stages"}, QStringLiteral("протокол"));
        p.name = text(o, "name", QStringLiteral("протокол"));
        // text() trims, so a name of spaces alone counts as missing.
        if (p.name.isEmpty())
            fault(QStringLiteral("нет названия «name»"));
        const QJsonValue m = o.value(QLatin1String("match"));
        if (!m.isUndefined())
            p.match = match(object(m, QStringLiteral("протокол"), QStringLiteral("поле «match»")));
        // Read before the stages, whose rules are checked against it. A faulty value falls back to
        // 0, so rules that name a prior are then reported too.
        integer(o, "priors", 0, kMaxPriors, 0, QStringLiteral("протокол"), &p.priors);
        const QJsonArray stages = o.value(QLatin1String("stages")).toArray();
        if (stages.isEmpty() || stages.size() > kMaxStages) {
            fault(QStringLiteral("этапов «stages» должно быть от 1 до %1").arg(kMaxStages));
            return p;
        }
        for (int i = 0; i < stages.size(); ++i)
            p.stages.append(stage(stages.at(i), p.priors, QStringLiteral("этап %1").arg(i + 1)));
        return p;
    }
};

// One alternative is written as a plain string, any other number as an array; pattern() reads both
// forms.
QJsonValue patternJson(const WildcardPattern& p)
{
    const QStringList& a = p.alternatives();
    return a.size() == 1 ? QJsonValue(a.first()) : QJsonValue(QJsonArray::fromStringList(a));
}

void putPattern(QJsonObject& o, const char* key, const WildcardPattern& p)
{
    // An unset pattern leaves no key at all, which the reader turns back into an unset one.
    if (p.isSet())
        o.insert(QLatin1String(key), patternJson(p));
}

// Leaves out what the reader would fill in by itself: study 0, order 1, unset patterns and empty
// texts. If a fallback in ProtocolReader::seriesRule changes, the matching test here must change
// too, or files already written take on a new meaning.
QJsonObject seriesRuleJson(const SeriesRule& rule)
{
    QJsonObject s;
    if (rule.study != 0)
        s.insert(QStringLiteral("study"), rule.study);
    putPattern(s, "modality", rule.modality);
    putPattern(s, "description", rule.description);
    // A value with no row in the table, such as Any, matches nothing and no key is written. The
    // reconstruction and projection loops work the same way.
    for (const OrientationName& n : kOrientations)
        if (n.value == rule.orientation)
            s.insert(QStringLiteral("orientation"), QLatin1String(n.name));
    putPattern(s, "kernel", rule.kernel);
    putPattern(s, "notDescription", rule.notDescription);
    for (const auto& [value, name] : kReconstructions)
        if (value == rule.reconstruction)
            s.insert(QStringLiteral("reconstruction"), QLatin1String(name));
    for (const auto& [value, name] : kProjections)
        if (value == rule.projection)
            s.insert(QStringLiteral("projection"), QLatin1String(name));
    if (rule.order != 1)
        s.insert(QStringLiteral("order"), rule.order);
    if (!rule.imageView.isEmpty())
        s.insert(QStringLiteral("view"), rule.imageView);
    if (!rule.imageLaterality.isEmpty())
        s.insert(QStringLiteral("laterality"), rule.imageLaterality);
    return s;
}

// The series is written even when its rule is all defaults, and then appears as an empty object.
QJsonValue panelJson(const Panel& p)
{
    if (p.empty)
        return QJsonValue(QJsonValue::Null);
    QJsonObject o{{QStringLiteral("series"), seriesRuleJson(p.series)}};
    if (p.kind != PanelKind::Series)
        for (const auto& [value, name] : kPanelKinds)
            if (value == p.kind)
                o.insert(QStringLiteral("kind"), QLatin1String(name));
    // Written for fused panels only, because the reader refuses an overlay on any other kind and
    // would drop the protocol.
    if (p.kind == PanelKind::Fused)
        o.insert(QStringLiteral("overlay"), seriesRuleJson(p.overlay));
    if (p.startMiddle)
        o.insert(QStringLiteral("start"), QStringLiteral("middle"));
    for (const auto& [value, name] : kChestWalls)
        if (value == p.chestWall)
            o.insert(QStringLiteral("chestWall"), QLatin1String(name));
    if (p.window.isSet()) {
        QJsonObject w;
        if (!p.window.preset.isEmpty())
            w.insert(QStringLiteral("preset"), p.window.preset);
        // Centre and width go out as a pair, as the reader demands; the units are written only
        // beside them.
        if (p.window.hasValues()) {
            w.insert(QStringLiteral("centre"), p.window.centre);
            w.insert(QStringLiteral("width"), p.window.width);
            if (p.window.suv)
                w.insert(QStringLiteral("units"), QStringLiteral("SUV"));
        }
        o.insert(QStringLiteral("window"), w);
    }
    return o;
}

QJsonObject stageJson(const Stage& st)
{
    QJsonObject o;
    if (!st.name.isEmpty())
        o.insert(QStringLiteral("name"), st.name);
    if (st.needsPriors)
        o.insert(QStringLiteral("needsPriors"), true);
    QJsonArray screens;
    for (const Screen& sc : st.screens) {
        QJsonArray panels;
        for (const Panel& p : sc.panels)
            panels.append(panelJson(p));
        // Rows and columns are written even when 1, although the reader would assume that.
        screens.append(QJsonObject{{QStringLiteral("rows"), sc.rows},
                                   {QStringLiteral("columns"), sc.columns},
                                   {QStringLiteral("panels"), panels}});
    }
    o.insert(QStringLiteral("screens"), screens);
    QJsonArray sync;
    for (const SyncGroup& g : st.sync) {
        QJsonObject go;
        // Only flags that are on are written, since the reader takes an absent one as false.
        for (auto [key, flag] : {std::pair{"scroll", g.scroll}, {"zoom", g.zoom}, {"window", g.window}})
            if (flag)
                go.insert(QLatin1String(key), true);
        QJsonArray refs;
        for (const PanelRef& r : g.panels)
            refs.append(QJsonObject{{QStringLiteral("screen"), r.screen + 1}, {QStringLiteral("panel"), r.panel + 1}});
        go.insert(QStringLiteral("panels"), refs);
        sync.append(go);
    }
    // No key for an empty list; the reader takes its absence as no groups.
    if (!sync.isEmpty())
        o.insert(QStringLiteral("sync"), sync);
    return o;
}

// QJsonObject keeps its keys sorted, so the order of the inserts here has no bearing on the order
// in the file.
QJsonObject protocolJson(const Protocol& p)
{
    QJsonObject match;
    putPattern(match, "modality", p.match.modality);
    putPattern(match, "allModalities", p.match.allModalities);
    putPattern(match, "bodyPart", p.match.bodyPart);
    putPattern(match, "studyDescription", p.match.studyDescription);
    putPattern(match, "seriesDescription", p.match.seriesDescription);
    putPattern(match, "seriesNumber", p.match.seriesNumber);
    QJsonArray stages;
    for (const Stage& st : p.stages)
        stages.append(stageJson(st));
    // The name and the stages are required by the reader, so they are written without a test.
    QJsonObject o{{QStringLiteral("name"), p.name}, {QStringLiteral("match"), match}, {QStringLiteral("stages"), stages}};
    if (p.priors > 0)
        o.insert(QStringLiteral("priors"), p.priors);
    return o;
}

// Adds a message while there is room; the last place says how many more there were.
void addError(ProtocolFileResult& result, const QString& text, int* unlisted)
{
    if (result.errors.size() < kMaxMessages)
        result.errors << text;
    else
        ++*unlisted;
}

// Shared by the check on the file's size and the one on the bytes, so both give the same message.
ProtocolFileResult tooLarge()
{
    ProtocolFileResult result;
    result.errors << QStringLiteral("Файл протоколов больше %1 МБ").arg(kMaxProtocolFileBytes / (1024 * 1024));
    return result;
}

} // namespace

// Works in two steps. A failure in the envelope (size, JSON, format, version, list) returns at
// once with one message. After that a bad entry costs only itself, and the rest are still
// returned.
ProtocolFileResult parseProtocols(const QByteArray& json)
{
    if (json.size() > kMaxProtocolFileBytes)
        return tooLarge();
    ProtocolFileResult result;
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        result.errors << QStringLiteral("Файл протоколов повреждён (ошибка JSON в позиции %1: %2)")
                             .arg(parsed.offset)
                             .arg(parsed.errorString());
        return result;
    }
    // object() is empty when the document is something else, such as an array, so the format
    // lookup below is harmless in that case.
    const QJsonObject top = doc.object();
    if (!doc.isObject() || top.value(QLatin1String("format")).toString() != QLatin1String(kFormat)) {
        result.errors << QStringLiteral("Это не файл протоколов раскладки");
        return result;
    }
    const QJsonValue version = top.value(QLatin1String("version"));
    // toInt gives -1 for an absent version, a string such as "1" or a fraction, so these are
    // refused like an unknown number.
    if (version.toInt(-1) != kVersion) {
        result.errors << QStringLiteral("Версия файла протоколов %1 не поддерживается").arg(version.toVariant().toString());
        return result;
    }
    const QJsonValue list = top.value(QLatin1String("protocols"));
    if (!list.isArray()) {
        result.errors << QStringLiteral("В файле нет списка протоколов «protocols»");
        return result;
    }
    int unlisted = 0;
    // At the top level an unknown field is only reported, unlike inside a protocol, where it is a
    // fault that drops the protocol.
    for (auto it = top.begin(); it != top.end(); ++it)
        if (it.key() != QLatin1String("format") && it.key() != QLatin1String("version")
            && it.key() != QLatin1String("protocols"))
            addError(result, QStringLiteral("Неизвестное поле «%1» пропущено").arg(it.key().left(kMaxTextLength)),
                     &unlisted);
    // From here on the file counts as read, even if every protocol in it is left out. Callers must
    // look at errors as well as ok to learn that something was skipped.
    result.ok = true;
    const QJsonArray protocols = list.toArray();
    // Added directly, not through addError, so this message appears even when unknown fields have
    // used up the room. The list can therefore grow slightly past kMaxMessages.
    if (protocols.size() > kMaxProtocols)
        result.errors << QStringLiteral("В файле %1 протоколов; прочитаны первые %2").arg(protocols.size()).arg(kMaxProtocols);
    for (int i = 0; i < protocols.size() && i < kMaxProtocols; ++i) {
        ProtocolReader reader;
        const QJsonValue v = protocols.at(i);
        if (!v.isObject()) {
            addError(result, QStringLiteral("Протокол %1 пропущен: это не объект").arg(i + 1), &unlisted);
            continue;
        }
        Protocol p = reader.protocol(v.toObject());
        if (reader.faults.isEmpty()) {
            // Messages give positions in the file counted from 1; after a skipped entry these no
            // longer agree with positions in result.protocols.
            result.protocols.append(p);
            continue;
        }
        const QString name = p.name.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(p.name);
        for (const QString& f : reader.faults)
            addError(result, QStringLiteral("Протокол %1%2 пропущен: %3").arg(i + 1).arg(name, f), &unlisted);
        // Joins the two caps. With 195 messages so far, a protocol with 14 faults lists 5 of its
        // 10 kept texts; the other 5 are counted by addError and the 4 past the reader's cap here,
        // giving 9 in the closing line.
        unlisted += reader.unlisted;
    }
    if (unlisted > 0)
        result.errors << QStringLiteral("И ещё ошибок: %1").arg(unlisted);
    return result;
}

// A file that cannot be opened, a missing one included, gives an error and no protocols; nothing
// is created here.
ProtocolFileResult readProtocols(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ProtocolFileResult result;
        result.errors << QStringLiteral("Не удалось открыть файл протоколов %1: %2").arg(path, f.errorString());
        return result;
    }
    // Checked before readAll so that an oversized file is not loaded into memory. parseProtocols
    // checks again for callers that pass bytes directly.
    if (f.size() > kMaxProtocolFileBytes)
        return tooLarge();
    return parseProtocols(f.readAll());
}

// Does not validate: a protocol without a name or stages is written as it is, and the reader would
// then skip it.
QByteArray protocolsJson(const QList<Protocol>& protocols)
{
    QJsonArray list;
    for (const Protocol& p : protocols)
        list.append(protocolJson(p));
    const QJsonObject top{{QStringLiteral("format"), QLatin1String(kFormat)},
                          {QStringLiteral("version"), kVersion},
                          {QStringLiteral("protocols"), list}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Replaces the whole file, so protocols must hold everything that is to be kept, not only what
// changed. error may be null.
bool writeProtocols(const QString& path, const QList<Protocol>& protocols, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath()); // a failure shows when the file is opened
    // QSaveFile writes to a temporary file and puts it in place of the old one only at commit(),
    // so a failure part-way leaves the previous protocols as they were.
    QSaveFile f(path);
    const QByteArray bytes = protocolsJson(protocols);
    // The order matters: commit() is reached only after a successful open and a complete write. On
    // an earlier failure it is never called, and the destructor discards the temporary file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить протоколы в %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace dicom::hanging
