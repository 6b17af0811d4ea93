#include "dicom/HangingProtocolDefaults.h"

#include <QFileInfo>

#include <algorithm>

namespace dicom::hanging {

namespace {

// The viewer's own preset names with their values, so that a viewer without the preset still
// shows the intended window.
WindowSetting lung() { return {QStringLiteral("Лёгкие"), -600, 1500}; }
WindowSetting mediastinum() { return {QStringLiteral("Средостение"), 50, 350}; }
WindowSetting abdomen() { return {QStringLiteral("Брюшная пол."), 60, 400}; }
WindowSetting brain() { return {QStringLiteral("Мозг"), 40, 80}; }
WindowSetting bone() { return {QStringLiteral("Кость"), 300, 1500}; }

Panel panel(int study, Orientation orientation, const WindowSetting& window, const QStringList& description = {})
{
    Panel p;
    p.series.study = study;
    p.series.orientation = orientation;
    p.series.description = WildcardPattern(description);
    p.window = window;
    return p;
}

// An axial panel that prefers the series reconstructed for what its window shows.
Panel reconstructed(int study, Reconstruction reconstruction, const WindowSetting& window)
{
    Panel p = panel(study, Orientation::Axial, window);
    p.series.reconstruction = reconstruction;
    return p;
}

// A reformatted plane is read from its middle, where the organ is, not from its first slice.
Panel middle(Panel p)
{
    p.startMiddle = true;
    return p;
}

Panel radiograph(int study, Projection projection)
{
    Panel p = panel(study, Orientation::Any, {});
    p.series.projection = projection;
    return p;
}

SyncGroup group(bool scroll, bool zoom, bool window, QList<PanelRef> panels)
{
    SyncGroup g;
    g.scroll = scroll;
    g.zoom = zoom;
    g.window = window;
    g.panels = std::move(panels);
    return g;
}

Stage stage(const QString& name, int rows, int columns, QList<Panel> panels, QList<SyncGroup> sync)
{
    Stage st;
    st.name = name;
    st.screens.append(Screen{rows, columns, std::move(panels)});
    st.sync = std::move(sync);
    return st;
}

Protocol protocol(const QString& name, const QStringList& modality, const QStringList& bodyPart, int priors,
                  QList<Stage> stages)
{
    Protocol p;
    p.name = name;
    p.match.modality = WildcardPattern(modality);
    p.match.bodyPart = WildcardPattern(bodyPart);
    p.priors = priors;
    p.stages = std::move(stages);
    return p;
}

// The same protocol for studies whose body part is not filled in but whose description names it.
Protocol byDescription(Protocol p, const QStringList& description)
{
    p.name += QStringLiteral(" (по описанию)");
    p.match.bodyPart = {};
    p.match.studyDescription = WildcardPattern(description);
    return p;
}

// Current and prior side by side in rows: the current study on the left, so that the eye reads
// from new to old; both windows of a pair follow each other.
QList<Protocol> ctChest()
{
    const Reconstruction sharp = Reconstruction::Lung;
    const Reconstruction soft = Reconstruction::Soft;
    const Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 2, 2,
                                {reconstructed(0, sharp, lung()), reconstructed(1, sharp, lung()),
                                 reconstructed(0, soft, mediastinum()), reconstructed(1, soft, mediastinum())},
                                {group(true, true, false, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}),
                                 group(false, false, true, {{0, 0}, {0, 1}}), group(false, false, true, {{0, 2}, {0, 3}})});
    const Stage planes = stage(QStringLiteral("Три плоскости"), 1, 3,
                               {middle(reconstructed(0, sharp, lung())), middle(panel(0, Orientation::Coronal, lung())),
                                middle(panel(0, Orientation::Sagittal, lung()))},
                               {group(false, true, true, {{0, 0}, {0, 1}, {0, 2}})});
    const Protocol p = protocol(QStringLiteral("КТ органов грудной клетки"), {QStringLiteral("CT")},
                                {QStringLiteral("CHEST"), QStringLiteral("THORAX"), QStringLiteral("LUNG*")}, 1,
                                {compare, planes});
    return {p, byDescription(p, {QStringLiteral("*CHEST*"), QStringLiteral("*THORAX*"), QStringLiteral("*ГРУД*"),
                                 QStringLiteral("*ОГК*"), QStringLiteral("*ЛЁГК*"), QStringLiteral("*ЛЕГК*")})};
}

QList<Protocol> ctAbdomen()
{
    const Orientation ax = Orientation::Axial;
    const Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 1, 2, {panel(0, ax, abdomen()), panel(1, ax, abdomen())},
                                {group(true, true, true, {{0, 0}, {0, 1}})});
    const Stage planes = stage(QStringLiteral("Три плоскости"), 1, 3,
                               {middle(panel(0, ax, abdomen())), middle(panel(0, Orientation::Coronal, abdomen())),
                                middle(panel(0, Orientation::Sagittal, bone()))},
                               {group(false, true, false, {{0, 0}, {0, 1}, {0, 2}})});
    const Protocol p = protocol(QStringLiteral("КТ брюшной полости"), {QStringLiteral("CT")},
                                {QStringLiteral("ABDOMEN"), QStringLiteral("ABD*"), QStringLiteral("*PELVIS")}, 1,
                                {compare, planes});
    return {p, byDescription(p, {QStringLiteral("*ABDOM*"), QStringLiteral("*БРЮШ*"), QStringLiteral("*ОБП*")})};
}

QList<Protocol> ctHead()
{
    const Orientation ax = Orientation::Axial;
    const Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 2, 2,
                                {panel(0, ax, brain()), panel(1, ax, brain()), panel(0, ax, bone()), panel(1, ax, bone())},
                                {group(true, true, false, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}),
                                 group(false, false, true, {{0, 0}, {0, 1}}), group(false, false, true, {{0, 2}, {0, 3}})});
    const Protocol p = protocol(QStringLiteral("КТ головного мозга"), {QStringLiteral("CT")},
                                {QStringLiteral("HEAD"), QStringLiteral("BRAIN")}, 1, {compare});
    return {p, byDescription(p, {QStringLiteral("*HEAD*"), QStringLiteral("*BRAIN*"), QStringLiteral("*ГОЛОВ*")})};
}

// MR signal has no fixed scale, so no window is set: each series keeps its own from its header.
QList<Protocol> mrBrain()
{
    const Orientation ax = Orientation::Axial;
    // A FLAIR is a T2-weighted sequence too ("T2 FLAIR", "t2_tirm"): the T2 panel leaves it to its own.
    const QStringList flair = {QStringLiteral("*FLAIR*"), QStringLiteral("*DARK*FLUID*"), QStringLiteral("*TIRM*")};
    const auto t2 = [&flair](int study) {
        Panel p = panel(study, Orientation::Axial, {}, {QStringLiteral("*T2*")});
        p.series.notDescription = WildcardPattern(flair);
        return p;
    };
    const Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 2, 2,
                                {panel(0, ax, {}, flair), panel(1, ax, {}, flair), t2(0), t2(1)},
                                {group(true, true, false, {{0, 0}, {0, 1}, {0, 2}, {0, 3}})});
    const Stage planes = stage(QStringLiteral("Три плоскости"), 1, 3,
                               {middle(panel(0, ax, {})), middle(panel(0, Orientation::Coronal, {})),
                                middle(panel(0, Orientation::Sagittal, {}))},
                               {});
    const Protocol p = protocol(QStringLiteral("МРТ головного мозга"), {QStringLiteral("MR")},
                                {QStringLiteral("HEAD"), QStringLiteral("BRAIN")}, 1, {compare, planes});
    return {p, byDescription(p, {QStringLiteral("*HEAD*"), QStringLiteral("*BRAIN*"), QStringLiteral("*ГОЛОВ*")})};
}

// A radiograph carries its own VOI window; the frontal view above, the lateral below, each
// beside the prior's.
QList<Protocol> chestRadiograph()
{
    const Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 2, 2,
                                {radiograph(0, Projection::Frontal), radiograph(1, Projection::Frontal),
                                 radiograph(0, Projection::Lateral), radiograph(1, Projection::Lateral)},
                                {group(false, true, false, {{0, 0}, {0, 1}}), group(false, true, false, {{0, 2}, {0, 3}})});
    const Protocol p = protocol(QStringLiteral("Рентгенография грудной клетки"), {QStringLiteral("CR"), QStringLiteral("DX")},
                                {QStringLiteral("CHEST"), QStringLiteral("THORAX")}, 1, {compare});
    return {p, byDescription(p, {QStringLiteral("*CHEST*"), QStringLiteral("*ГРУД*"), QStringLiteral("*ОГК*")})};
}

// PET/CT as oncology reads it. A PET is read in standardised uptake values, 0–6 SUVbw, whatever
// its dose and the patient's weight: the current study and its prior then share one scale. Of a
// study's PET series the attenuation-corrected one is read: the uncorrected reconstruction and a
// MIP series the scanner made are passed over.
constexpr const char* kPetCtName = "ПЭТ/КТ";

WindowSetting suv() { return {QString(), 3.0, 6.0, true}; }

SeriesRule petRule(int study)
{
    SeriesRule r;
    r.study = study;
    r.modality = WildcardPattern({QStringLiteral("PT")});
    r.orientation = Orientation::Axial;
    r.notDescription = WildcardPattern({QStringLiteral("*NAC*"), QStringLiteral("*NOAC*"), QStringLiteral("*NON*AC*"),
                                        QStringLiteral("*UNCORR*"), QStringLiteral("*MIP*"), QStringLiteral("*БЕЗ*КОРР*")});
    return r;
}

Panel pet(int study)
{
    Panel p;
    p.series = petRule(study);
    p.window = suv();
    return p;
}

Panel ct(int study)
{
    Panel p = reconstructed(study, Reconstruction::Soft, mediastinum());
    p.series.modality = WildcardPattern({QStringLiteral("CT")});
    return p;
}

// The PET over its CT, in the fusion's own PET ramp and SUV window.
Panel fused(int study)
{
    Panel p = ct(study);
    p.kind = PanelKind::Fused;
    p.overlay = petRule(study);
    return p;
}

Panel mip(int study)
{
    Panel p = pet(study);
    p.kind = PanelKind::Mip;
    return p;
}

QList<Protocol> petCt()
{
    // With a prior: the current study on the left of each row, the prior on the right, PET, fused
    // and MIP; the slices of both scroll and zoom together.
    Stage compare = stage(QStringLiteral("Сравнение с предыдущим"), 3, 2,
                          {pet(0), pet(1), fused(0), fused(1), mip(0), mip(1)},
                          {group(true, true, false, {{0, 0}, {0, 1}, {0, 2}, {0, 3}})});
    compare.needsPriors = true;
    const Stage reading = stage(QStringLiteral("ПЭТ/КТ"), 2, 2, {ct(0), pet(0), fused(0), mip(0)},
                                {group(true, true, false, {{0, 0}, {0, 1}, {0, 2}})});
    Protocol p = protocol(QString::fromUtf8(kPetCtName), {QStringLiteral("PT")}, {}, 1, {compare, reading});
    p.match.allModalities = WildcardPattern({QStringLiteral("PT"), QStringLiteral("CT")});
    return {p};
}

// Screening mammography as it is read: the breasts back to back, the right one on the left with
// its chest wall on its panel's right edge, the left one on the right with its chest wall on the
// left edge, so that the chest walls meet in the middle. Single images by view and side: a
// screening study holds its four views in one series or in one series each. The files carry
// their own VOI: no window is set.
Panel mammogram(int study, const QString& side, const QString& view)
{
    Panel p;
    p.series.study = study;
    p.series.modality = WildcardPattern({QStringLiteral("MG")});
    p.series.imageLaterality = side;
    p.series.imageView = view;
    p.chestWall = side == QLatin1String("R") ? ChestWall::Right : ChestWall::Left;
    return p;
}

QList<Protocol> screeningMammography()
{
    const QString r = QStringLiteral("R");
    const QString l = QStringLiteral("L");
    const auto pairs = [&](int above, const QString& aboveView, int below, const QString& belowView) {
        return QList<Panel>{mammogram(above, r, aboveView), mammogram(above, l, aboveView), mammogram(below, r, belowView),
                            mammogram(below, l, belowView)};
    };
    const QString cc = QStringLiteral("CC");
    const QString mlo = QStringLiteral("MLO");
    // The viewer's grid has three columns at most: a view's pair of the current study above the
    // same pair of the prior, one stage per view, rather than four narrow columns side by side.
    Stage compareCc = stage(QStringLiteral("Сравнение CC с предыдущим"), 2, 2, pairs(0, cc, 1, cc), {});
    Stage compareMlo = stage(QStringLiteral("Сравнение MLO с предыдущим"), 2, 2, pairs(0, mlo, 1, mlo), {});
    compareCc.needsPriors = compareMlo.needsPriors = true;
    const Stage reading = stage(QStringLiteral("Скрининг"), 2, 2, pairs(0, cc, 0, mlo), {});
    return {protocol(QStringLiteral("Маммография: скрининг"), {QStringLiteral("MG")}, {}, 1,
                     {compareCc, compareMlo, reading})};
}

const SeriesFacts* findSeries(const StudyFacts& study, const QString& uid)
{
    for (const SeriesFacts& s : study.series)
        if (s.seriesUid == uid)
            return &s;
    return nullptr;
}

} // namespace

QList<Protocol> defaultProtocols()
{
    // Protocols added later come last: a file the previous version wrote gets them appended.
    return ctChest() + ctAbdomen() + ctHead() + mrBrain() + chestRadiograph() + petCt() + screeningMammography();
}

QList<Protocol> addedDefaultProtocols()
{
    return petCt() + screeningMammography();
}

QList<Protocol> previousDefaultProtocols()
{
    QList<Protocol> list = ctChest() + ctAbdomen() + ctHead() + mrBrain() + chestRadiograph();
    const WildcardPattern flair({QStringLiteral("*FLAIR*"), QStringLiteral("*DARK*FLUID*"), QStringLiteral("*TIRM*")});
    const WildcardPattern oldFlair({QStringLiteral("*FLAIR*"), QStringLiteral("*DARK*FLUID*")});
    for (Protocol& p : list) {
        for (Stage& st : p.stages)
            for (Screen& sc : st.screens)
                for (Panel& panel : sc.panels) {
                    if (panel.series.description == flair)
                        panel.series.description = oldFlair;
                    panel.series.notDescription = {};
                    panel.series.reconstruction = Reconstruction::Any;
                    panel.series.projection = Projection::Any;
                    panel.startMiddle = false;
                }
        if (p.match.modality.alternatives().contains(QStringLiteral("DX"))) {
            Stage& st = p.stages.first();
            st.screens = {Screen{1, 2, {panel(0, Orientation::Any, {}), panel(1, Orientation::Any, {})}}};
            st.sync = {group(false, true, false, {{0, 0}, {0, 1}})};
        }
    }
    return list;
}

ProtocolFileResult loadOrCreateProtocols(const QString& path)
{
    if (QFileInfo::exists(path)) {
        ProtocolFileResult result = readProtocols(path);
        // Written by the first run of an earlier version and never edited: today's built-in one.
        const QList<Protocol> before = previousDefaultProtocols();
        const QList<Protocol> now = defaultProtocols();
        for (Protocol& p : result.protocols)
            for (int i = 0; i < before.size(); ++i)
                if (p.name == before.at(i).name && protocolsJson({p}) == protocolsJson({before.at(i)})) {
                    p = now.at(i);
                    break;
                }
        // The file the previous version wrote first holds each of its built-in protocols (as
        // written, or edited): the ones added since come after them. A list of the user's own
        // making (imported, or thinned out) is left as it is.
        const auto holds = [&result](const QString& name) {
            return std::any_of(result.protocols.begin(), result.protocols.end(),
                               [&name](const Protocol& p) { return p.name == name; });
        };
        const bool previousFile = std::all_of(before.begin(), before.end(), [&](const Protocol& p) { return holds(p.name); });
        if (result.ok && previousFile)
            for (const Protocol& added : addedDefaultProtocols())
                if (!holds(added.name) && result.protocols.size() < kMaxProtocols)
                    result.protocols.append(added);
        return result;
    }
    ProtocolFileResult result;
    result.ok = true;
    result.protocols = defaultProtocols();
    QString error;
    if (!writeProtocols(path, result.protocols, &error))
        result.errors << error;
    return result;
}

Protocol protocolFromArrangement(const Arrangement& arrangement, const QString& name)
{
    const StudyFacts& current = arrangement.current;
    Protocol p;
    Stage st;
    st.name = QStringLiteral("Сохранённая раскладка");
    QString modality;
    QString bodyPart = current.bodyPart.trimmed();
    for (const ArrangedScreen& as : arrangement.screens) {
        Screen sc{std::clamp(as.rows, 1, kMaxGridSide), std::clamp(as.columns, 1, kMaxGridSide), {}};
        for (int i = 0; i < as.panels.size() && i < sc.rows * sc.columns; ++i) {
            const ArrangedPanel& ap = as.panels.at(i);
            const StudyFacts* study = ap.study == 0 ? &current
                : ap.study > 0 && ap.study <= arrangement.priors.size() ? &arrangement.priors.at(ap.study - 1)
                                                                        : nullptr;
            const SeriesFacts* series = study ? findSeries(*study, ap.seriesUid) : nullptr;
            Panel panel;
            panel.empty = !series;
            if (series) {
                panel.series.study = std::min(ap.study, kMaxPriors);
                panel.series.description = WildcardPattern(QStringList{series->description});
                panel.series.orientation = series->orientation;
                // The place among the series the other tests let through brings back this very one.
                for (int order = 1; order <= study->series.size(); ++order) {
                    panel.series.order = order;
                    if (chooseSeries(panel.series, *study) == series->seriesUid)
                        break;
                }
                panel.window = ap.window;
                p.priors = std::max(p.priors, panel.series.study);
                if (ap.study == 0 && modality.isEmpty() && isImageModality(series->modality))
                    modality = series->modality.trimmed();
                if (ap.study == 0 && bodyPart.isEmpty())
                    bodyPart = series->bodyPart.trimmed();
            }
            sc.panels.append(panel);
        }
        if (st.screens.size() < kMaxScreens)
            st.screens.append(sc);
    }
    for (const QString& m : current.modalities)
        if (modality.isEmpty() && isImageModality(m))
            modality = m.trimmed();
    // Groups keep only the panels that exist in the stage made; a group left with one is no group.
    for (SyncGroup g : arrangement.sync) {
        g.panels.erase(std::remove_if(g.panels.begin(), g.panels.end(), [&](const PanelRef& r) {
                           return r.screen < 0 || r.screen >= st.screens.size() || r.panel < 0
                               || r.panel >= st.screens.at(r.screen).rows * st.screens.at(r.screen).columns;
                       }),
                       g.panels.end());
        if (g.panels.size() >= 2)
            st.sync.append(g);
    }
    p.stages.append(st);
    if (!modality.isEmpty())
        p.match.modality = WildcardPattern({modality});
    if (!bodyPart.isEmpty())
        p.match.bodyPart = WildcardPattern({bodyPart});
    if (!current.description.trimmed().isEmpty())
        p.match.studyDescription = WildcardPattern({current.description});
    p.name = name.trimmed();
    if (p.name.isEmpty()) {
        QStringList parts{modality, bodyPart, current.description.trimmed()};
        parts.removeAll(QString());
        p.name = parts.isEmpty() ? QStringLiteral("Своя раскладка") : parts.join(QLatin1Char(' '));
    }
    return p;
}

} // namespace dicom::hanging
