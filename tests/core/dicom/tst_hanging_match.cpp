// Hanging protocols: which protocol a study gets, which series each panel gets, and a protocol
// saved from an arrangement bringing that arrangement back.
#include "support/TestMain.h"

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace dicom::hanging;

namespace {

// Builds a protocol with one stage of one default screen, which is enough for bestProtocol() since
// that test compares names. A criterion left as an empty list does not restrict the match:
// rule("любое КТ", {"CT"}) has no body part and still takes a CT of HEAD.
Protocol rule(const char* name, QStringList modality, QStringList bodyPart = {}, QStringList description = {},
              QStringList seriesDescription = {})
{
    Protocol p;
    p.name = QString::fromUtf8(name);
    p.match.modality = WildcardPattern(modality);
    p.match.bodyPart = WildcardPattern(bodyPart);
    p.match.studyDescription = WildcardPattern(description);
    p.match.seriesDescription = WildcardPattern(seriesDescription);
    p.stages.append(Stage{{}, {Screen{}}, {}});
    return p;
}

// The fields not passed here (slices, imageType, viewPosition, bodyPart) keep their defaults, and
// tests that need them set them on the returned copy. Description is decoded as UTF-8 because some
// callers pass Cyrillic text; the other strings are plain ASCII codes. Kernel comes before
// modality, so a non-CT series without a kernel has to pass "" in between.
SeriesFacts series(const char* uid, int number, const char* description, Orientation o, const char* kernel = "",
                   const char* modality = "CT")
{
    SeriesFacts s;
    s.seriesUid = QString::fromLatin1(uid);
    s.number = number;
    s.description = QString::fromUtf8(description);
    s.orientation = o;
    s.kernel = QString::fromLatin1(kernel);
    s.modality = QString::fromLatin1(modality);
    return s;
}

// A chest CT listed out of order, with an unnumbered dose report, and its prior.
StudyFacts currentChest()
{
    StudyFacts s;
    s.studyUid = QStringLiteral("cur");
    s.modalities = {QStringLiteral("CT"), QStringLiteral("SR")};
    s.bodyPart = QStringLiteral("CHEST");
    // The list order differs from the Series Number order on purpose. By number the series run c1,
    // c2, c3, c4, c5, and then the dose report, whose 0 counts as unnumbered and sorts last. The
    // "n-th" rows of assignSeries_data() rest on this, so a series added here shifts their
    // expected answers.
    s.series = {series("dose", 0, "Dose Report", Orientation::Any, "", "SR"),
                series("c4", 4, "Lung 1.0 cor", Orientation::Coronal, "B70f"),
                series("c2", 2, "Lung 1.0", Orientation::Axial, "B70f"),
                series("c1", 1, "Topogram", Orientation::Coronal),
                series("c3", 3, "Soft 1.0", Orientation::Axial, "B30f"),
                series("c5", 5, "Lung 1.0 sag", Orientation::Sagittal, "B70f")};
    return s;
}

StudyFacts priorChest()
{
    StudyFacts s;
    s.studyUid = QStringLiteral("old");
    s.modalities = {QStringLiteral("CT")};
    // p3 stands before p2 for the same reason as in currentChest(). The two differ in both
    // description and kernel, so a rule on either one can pick a single series.
    s.series = {series("p3", 3, "Lung", Orientation::Axial, "B70f"), series("p2", 2, "Soft", Orientation::Axial, "B31f")};
    return s;
}

} // namespace

// Lets QList<SeriesFacts> be a column type in builtInPanels_data(): Qt derives the list's metatype
// from that of its element. The macro has to stand at global scope, hence the full name and its
// place after the anonymous namespace.
Q_DECLARE_METATYPE(dicom::hanging::SeriesFacts)

class HangingMatchTest : public QObject {
    Q_OBJECT
private slots:
    void pattern_data()
    {
        QTest::addColumn<QStringList>("pattern");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("weight"); // -1: no match
        QTest::newRow("word, any case") << QStringList{"Chest"} << "CHEST" << 5;
        QTest::newRow("word is whole") << QStringList{"CHEST"} << "CHESTS" << -1;
        QTest::newRow("prefix") << QStringList{"ABD*"} << "abdomen" << 3;
        QTest::newRow("suffix") << QStringList{"*PELVIS"} << "AbdomenPelvis" << 6;
        // Without a trailing star the pattern has to reach the end of the value, so finding PELVIS
        // at the start is not enough.
        QTest::newRow("suffix is an end") << QStringList{"*PELVIS"} << "PELVIS AND HIPS" << -1;
        QTest::newRow("contains") << QStringList{"*ЛЁГК*"} << "КТ лёгких" << 4;
        // The first "a" takes position 0, then "ab" is tried at position 1 and fails on the next
        // "a". The second star has to widen to two characters before "ab" fits the last two. A
        // matcher that gives up after the first failure would return -1 here.
        QTest::newRow("inner star backtracks") << QStringList{"*a*ab"} << "aaaab" << 3;
        QTest::newRow("question marks") << QStringList{"B??f"} << "b70F" << 2;
        QTest::newRow("question mark is one") << QStringList{"B?f"} << "B70f" << -1;
        QTest::newRow("star alone") << QStringList{"*"} << "" << 0;
        // All three alternatives match, with weights 0, 2 and 5, and the largest is reported
        // whatever the order in the list.
        QTest::newRow("the narrowest alternative") << QStringList{"*", "*AX*", "AXIAL"} << "axial" << 5;
        // Blank alternatives are dropped rather than taken as "must be empty". With none left the
        // pattern counts as unset and accepts the value at weight 0.
        QTest::newRow("blank alternatives: unset") << QStringList{" ", ""} << "anything" << 0;
    }
    void pattern()
    {
        QFETCH(QStringList, pattern);
        QFETCH(QString, value);
        QFETCH(int, weight);
        const WildcardPattern p(pattern);
        // The value must be folded by the caller, while the pattern goes in with its case as
        // written, so "Chest" meets "CHEST". The second check puts a one-character value in front
        // that the literal patterns cannot match; it must neither hide the real match nor turn a
        // -1 row into a match.
        QCOMPARE(p.weight(WildcardPattern::fold(value)), weight);
        // Among several values the best one counts, wherever it stands.
        QCOMPARE(p.weight(QStringList{QStringLiteral("\u0001"), WildcardPattern::fold(value)}), weight);
    }

    // The first column picks the list to search: the eight rules written in bestProtocol(), or the
    // built-in defaultProtocols(). The winner is compared by name, so renaming a built-in protocol
    // breaks its row here.
    void bestProtocol_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<QStringList>("modalities");
        QTest::addColumn<QString>("bodyPart");
        QTest::addColumn<QString>("seriesBodyPart");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("seriesDescriptions");
        QTest::addColumn<QString>("winner"); // empty: none matches
        const QStringList ct{QStringLiteral("CT")};
        // "КТ грудь" and "КТ грудь, копия" both accept CT and CHEST, so the list order decides.
        // The extra THORAX alternative in the first gives it no advantage and costs it nothing.
        QTest::newRow("equal rules: the earlier in the file")
            << false << ct << "CHEST" << "" << "" << QStringList{"Lung"} << "КТ грудь";
        // The inner star of "*LOW*DOSE*" takes up the hyphen in "low-dose". The three chest rules
        // fit this study, and the one that also matches the description is the narrowest.
        QTest::newRow("description narrows, any case")
            << false << ct << "chest" << "" << "ct low-dose chest" << QStringList{} << "КТ грудь низкодозная";
        // One fitting series is enough: "Soft" does not match "*ARTER*" but "arterial phase" does.
        // The plain CT rule also accepts the study and stands earlier, so the series criterion has
        // to add weight for the later rule to win.
        QTest::newRow("a series rule adds to the modality")
            << false << ct << "ABDOMEN" << "" << "" << QStringList{"Soft", "arterial phase"} << "КТ артериальная фаза";
        // The value CT fits both "CT" and "C?", with two literal characters against one.
        QTest::newRow("a literal beats a wildcard") << false << ct << "HEAD" << "" << "" << QStringList{} << "любое КТ";
        // "CR/DX грудь" names this modality too, but its body part CHEST rules out HAND. A
        // criterion that is set and fails excludes the protocol instead of just lowering its
        // weight.
        QTest::newRow("a wildcard alone") << false << QStringList{"CR"} << "HAND" << "" << "" << QStringList{} << "C? узкое";
        QTest::newRow("second alternative") << false << QStringList{"DX"} << "CHEST" << "" << "" << QStringList{} << "CR/DX грудь";
        // The study's own body part is empty here, so the match has to come from a series. With no
        // descriptions given, bestProtocol() adds a single series just to carry the body part.
        QTest::newRow("body part of a series") << false << ct << "" << "Chest" << "" << QStringList{} << "КТ грудь";
        QTest::newRow("any of the study's modalities")
            << false << QStringList{"SR", "MR"} << "" << "" << "" << QStringList{} << "МРТ";
        QTest::newRow("nothing fits") << false << QStringList{"US"} << "" << "" << "" << QStringList{} << "";
        QTest::newRow("defaults: chest CT") << true << ct << "CHEST" << "" << "" << QStringList{} << "КТ органов грудной клетки";
        // With no body part recorded, the description leads to a separate built-in protocol, not
        // to the one chosen by CHEST.
        QTest::newRow("defaults: chest CT by description")
            << true << ct << "" << "" << "КТ ОГК с контрастом" << QStringList{} << "КТ органов грудной клетки (по описанию)";
        QTest::newRow("defaults: abdomen") << true << ct << "ABDOMEN" << "" << "" << QStringList{} << "КТ брюшной полости";
        QTest::newRow("defaults: head CT") << true << ct << "HEAD" << "" << "" << QStringList{} << "КТ головного мозга";
        QTest::newRow("defaults: brain MR") << true << QStringList{"MR"} << "BRAIN" << "" << "" << QStringList{} << "МРТ головного мозга";
        QTest::newRow("defaults: chest radiograph")
            << true << QStringList{"DX"} << "CHEST" << "" << "" << QStringList{} << "Рентгенография грудной клетки";
        // No built-in protocol covers this region and there is no catch-all for CT, so the result
        // is empty.
        QTest::newRow("defaults: knee CT") << true << ct << "KNEE" << "" << "" << QStringList{} << "";
        // A PET/CT is read as one whatever its region: even one whose CT says CHEST.
        const QStringList petCt{QStringLiteral("PT"), QStringLiteral("CT")};
        // Both modalities must be present for this protocol: PET alone and CT alone are checked
        // below and do not get it. Their order, or an additional SR, makes no difference.
        QTest::newRow("defaults: PET/CT whole body") << true << petCt << "WHOLEBODY" << "" << "" << QStringList{} << "ПЭТ/КТ";
        QTest::newRow("defaults: PET/CT of the chest") << true << petCt << "CHEST" << "" << "" << QStringList{} << "ПЭТ/КТ";
        QTest::newRow("defaults: PET/CT with a report") << true << QStringList{"SR", "CT", "PT"} << "" << "" << ""
                                                        << QStringList{} << "ПЭТ/КТ";
        // A PET alone (no CT of its own) is no PET/CT; a chest CT is still a chest CT.
        QTest::newRow("defaults: PET alone") << true << QStringList{"PT"} << "" << "" << "" << QStringList{} << "";
        QTest::newRow("defaults: chest CT, no PET") << true << ct << "CHEST" << "" << "" << QStringList{}
                                                    << "КТ органов грудной клетки";
    }
    void bestProtocol()
    {
        QFETCH(bool, defaults);
        QFETCH(QStringList, modalities);
        QFETCH(QString, bodyPart);
        QFETCH(QString, seriesBodyPart);
        QFETCH(QString, description);
        QFETCH(QStringList, seriesDescriptions);
        QFETCH(QString, winner);
        // The order matters: equal weights go to the earlier entry, so moving the rules about can
        // change the winners expected in bestProtocol_data().
        const QList<Protocol> custom = {
            rule("любое КТ", {"CT"}),
            rule("КТ грудь", {"CT"}, {"CHEST", "THORAX"}),
            rule("КТ грудь, копия", {"CT"}, {"CHEST"}),
            rule("КТ грудь низкодозная", {"CT"}, {"CHEST"}, {"*LOW*DOSE*"}),
            rule("КТ артериальная фаза", {"CT"}, {}, {}, {"*ARTER*"}),
            rule("МРТ", {"MR"}),
            rule("CR/DX грудь", {"CR", "DX"}, {"CHEST"}),
            rule("C? узкое", {"C?"}),
        };
        const QList<Protocol> protocols = defaults ? defaultProtocols() : custom;
        StudyFacts study;
        study.modalities = modalities;
        study.bodyPart = bodyPart;
        study.description = description;
        for (const QString& d : seriesDescriptions) {
            SeriesFacts s;
            s.description = d;
            s.bodyPart = seriesBodyPart;
            study.series.append(s);
        }
        // Covers rows that give a series body part but no series descriptions; the loop above
        // would add no series for them, and the body part would be lost.
        if (study.series.isEmpty() && !seriesBodyPart.isEmpty()) {
            SeriesFacts s;
            s.bodyPart = seriesBodyPart;
            study.series.append(s);
        }
        // The full qualification is needed: inside the class the plain name finds this test slot
        // and hides the function of the same name. The calls to assignSeries() are qualified for
        // the same reason. The result's index refers to the list passed in.
        const auto match = dicom::hanging::bestProtocol(protocols, study);
        QCOMPARE(match ? protocols.at(match->index).name : QString(), winner);
    }

    // Study 0 is the current study, 1 the first prior and 2 the second. Order counts from 1 among
    // the series that pass the other criteria. A row expects either a uid or a reason, not both.
    void assignSeries_data()
    {
        QTest::addColumn<int>("study");
        QTest::addColumn<QStringList>("description");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QStringList>("kernel");
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("reason");
        // Enum values travel through the table as int, so the column needs no metatype for the
        // enum; assignSeries() casts them back.
        const int any = int(Orientation::Any);
        const int axial = int(Orientation::Axial);
        QTest::newRow("description") << 0 << QStringList{"*lung*"} << axial << QStringList{} << 1 << "c2" << "";
        QTest::newRow("kernel") << 0 << QStringList{} << axial << QStringList{"B3?f"} << 1 << "c3" << "";
        QTest::newRow("coronal") << 0 << QStringList{"*LUNG*"} << int(Orientation::Coronal) << QStringList{} << 1 << "c4" << "";
        QTest::newRow("sagittal") << 0 << QStringList{} << int(Orientation::Sagittal) << QStringList{} << 1 << "c5" << "";
        // By number the third series is c3, although c2 stands third in the list. The topogram c1
        // is counted here, since the panel sets no criteria.
        QTest::newRow("n-th by Series Number") << 0 << QStringList{} << any << QStringList{} << 3 << "c3" << "";
        QTest::newRow("unnumbered last") << 0 << QStringList{} << any << QStringList{} << 6 << "dose" << "";
        // The axial series are c2 and c3, so the second is c3. The order applies after filtering,
        // not to the whole study.
        QTest::newRow("n-th axial") << 0 << QStringList{} << axial << QStringList{} << 2 << "c3" << "";
        QTest::newRow("past the last") << 0 << QStringList{} << any << QStringList{} << 7 << ""
                                       << "Нет серии: № 7 по порядку";
        QTest::newRow("prior by kernel") << 1 << QStringList{} << any << QStringList{"b3*"} << 1 << "p2" << "";
        // The reason spells out the criteria that were set: alternatives are joined with «или» and
        // the plane follows after a comma. The order is not mentioned when it is 1.
        QTest::newRow("prior, no such series") << 1 << QStringList{"*FLAIR*", "*T2*"} << axial << QStringList{} << 1 << ""
                                               << "Нет серии: описание «*FLAIR*» или «*T2*», аксиальная";
        // The test passes one prior, so study 2 does not exist. The reason then names the missing
        // study instead of describing a series.
        QTest::newRow("no second prior") << 2 << QStringList{} << any << QStringList{} << 1 << ""
                                         << "Нет предыдущего исследования № 2";
        QTest::newRow("oblique") << 0 << QStringList{} << int(Orientation::Oblique) << QStringList{} << 1 << ""
                                 << "Нет серии: косая";
    }
    void assignSeries()
    {
        QFETCH(int, study);
        QFETCH(QStringList, description);
        QFETCH(int, orientation);
        QFETCH(QStringList, kernel);
        QFETCH(int, order);
        QFETCH(QString, uid);
        QFETCH(QString, reason);
        Panel panel;
        panel.series.study = study;
        panel.series.description = WildcardPattern(description);
        panel.series.orientation = Orientation(orientation);
        panel.series.kernel = WildcardPattern(kernel);
        panel.series.order = order;
        panel.window = {QStringLiteral("Лёгкие"), -600, 1500};
        // The panel sits on the second screen, after a blank cell.
        Panel blank;
        blank.empty = true;
        // The first screen has one cell and no panel; the second has three cells and two panels.
        // Cells without a panel still get an entry, so the result holds 1 + 3 = 4 entries in
        // screen and cell order, and the tested panel lands at index 2.
        Stage stage{{}, {Screen{1, 1, {}}, Screen{1, 3, {blank, panel}}}, {}};
        const QList<PanelAssignment> got = dicom::hanging::assignSeries(stage, currentChest(), {priorChest()});
        QCOMPARE(got.size(), 4);
        // Cells that were not asked to show anything carry no reason, which keeps them distinct
        // from a panel whose series was not found.
        for (int i : {0, 1, 3})
            QVERIFY(got.at(i).seriesUid.isEmpty() && got.at(i).reason.isEmpty());
        const PanelAssignment& a = got.at(2);
        // Screen and panel are zero-based, and panel counts cells within its own screen: index 2
        // of the result is cell 1 of screen 1.
        QCOMPARE(a.screen, 1);
        QCOMPARE(a.panel, 1);
        QCOMPARE(a.seriesUid, uid);
        QCOMPARE(a.reason, reason);
        // Checked for the rows that find no series too: the panel's window is passed on
        // regardless.
        QCOMPARE(a.window.preset, QStringLiteral("Лёгкие"));
    }

    // The reconstruction of a series: by its kernel when the kernel tells, else by its description.
    void reconstruction_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("expected");
        const int lung = int(Reconstruction::Lung);
        const int soft = int(Reconstruction::Soft);
        const int any = int(Reconstruction::Any);
        QTest::newRow("Siemens sharp") << "B70f" << "Thorax 1.0" << lung;
        QTest::newRow("Siemens B60") << "B60f" << "" << lung;
        QTest::newRow("Siemens smooth") << "B31f" << "Lung 1.0" << soft; // the kernel wins
        // The kernel field may hold several values separated by a backslash, as DICOM writes them;
        // the extra "\3" must not spoil recognition of the first.
        QTest::newRow("Siemens Br40") << "Br40d\\3" << "" << soft;
        QTest::newRow("Siemens Bl57") << "Bl57d" << "" << lung;
        QTest::newRow("GE LUNG") << "LUNG" << "" << lung;
        QTest::newRow("GE STANDARD") << "STANDARD" << "" << soft;
        QTest::newRow("Canon FC52") << "FC52" << "" << lung;
        // A single letter is accepted in the kernel field. The last row shows that loose letters
        // in a description decide nothing.
        QTest::newRow("Philips L") << "L" << "" << lung;
        QTest::newRow("description, lung") << "" << "Chest 1mm LUNG" << lung;
        QTest::newRow("description, kernel in it") << "" << "Thorax 1.0 B70f" << lung;
        QTest::newRow("description, mediastinum") << "" << "Mediastinum 3.0" << soft;
        QTest::newRow("description, Russian") << "" << "Мягкие ткани" << soft;
        QTest::newRow("unknown") << "" << "Axial 1.25" << any;
        QTest::newRow("a letter in a description") << "" << "A 1.0 C" << any;
    }
    void reconstruction()
    {
        QFETCH(QString, kernel);
        QFETCH(QString, description);
        QFETCH(int, expected);
        SeriesFacts s;
        s.kernel = kernel;
        s.description = description;
        QCOMPARE(int(reconstructionOf(s)), expected);
    }

    // The built-in protocols on studies as scanners make them: which series each panel of the
    // stage gets (current study, then prior, in cell order).
    void builtInPanels_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QList<SeriesFacts>>("current");
        QTest::addColumn<QList<SeriesFacts>>("prior");
        QTest::addColumn<QStringList>("uids");
        const Orientation ax = Orientation::Axial;
        const Orientation cor = Orientation::Coronal;
        const Orientation sag = Orientation::Sagittal;
        // Works on a copy, so one base series can be given different slice counts. The counts
        // matter for the planes stage, where scouts of one or two images must not take a panel.
        const auto sized = [](SeriesFacts s, int slices) {
            s.slices = slices;
            return s;
        };
        const QString chest = QStringLiteral("КТ органов грудной клетки");
        // Soft-tissue kernel listed first: each row gets its own reconstruction all the same.
        QTest::newRow("CT chest, lung and soft kernels")
            << chest << 0
            << QList<SeriesFacts>{series("soft", 2, "Thorax 3.0", ax, "B31f"), series("lung", 3, "Thorax 1.0", ax, "B70f")}
            << QList<SeriesFacts>{series("plung", 4, "Лёгкие", ax), series("psoft", 5, "Средостение", ax)}
            << QStringList{"lung", "plung", "soft", "psoft"};
        // Reconstruction is a preference, not a filter: with a single lung series the soft-tissue
        // row shows it again instead of staying empty. The same holds for the prior, whose
        // reconstruction cannot be told.
        QTest::newRow("CT chest, one series")
            << chest << 0 << QList<SeriesFacts>{series("one", 2, "Thorax 1.0", ax, "B70f")}
            << QList<SeriesFacts>{series("pone", 2, "Chest", ax)} << QStringList{"one", "pone", "one", "pone"};
        // The description "Scan" gives nothing away, so this scout has to be recognised by its
        // LOCALIZER image type or its single image.
        SeriesFacts scout = sized(series("scout", 1, "Scan", cor), 1);
        scout.imageType = QStringList{QStringLiteral("ORIGINAL"), QStringLiteral("PRIMARY"), QStringLiteral("LOCALIZER")};
        // The scouts have lower numbers than the real coronal series, so taking the first coronal
        // would give "scout" or "topo2". Likewise the one-image "sag1" comes before "sag". The
        // expected uids are what remains once these are passed over.
        QTest::newRow("CT chest planes, topogram skipped")
            << chest << 1
            << QList<SeriesFacts>{scout, sized(series("topo2", 2, "Topogram", cor), 2), sized(series("ax", 3, "Lung", ax, "B70f"), 200),
                                  sized(series("cor", 4, "Lung cor", cor, "B70f"), 150), sized(series("sag1", 5, "Dose", sag), 1),
                                  sized(series("sag", 6, "Lung sag", sag, "B70f"), 150)}
            << QList<SeriesFacts>{} << QStringList{"ax", "cor", "sag"};
        // The only coronal series is the scout, and the coronal panel stays empty instead of
        // falling back to it.
        QTest::newRow("CT chest planes, only a topogram")
            << chest << 1 << QList<SeriesFacts>{scout, sized(series("ax", 3, "Lung", ax, "B70f"), 200)} << QList<SeriesFacts>{}
            << QStringList{"ax", "", ""};
        const QString brain = QStringLiteral("МРТ головного мозга");
        // "T2 FLAIR ax" also contains T2 and has the lower number, so the T2 row has to pass over
        // it to reach "t2". In the prior, FLAIR is recognised from "tirm" and "dark-fluid"
        // wording, without the word itself.
        QTest::newRow("MR brain, T2 FLAIR before T2")
            << brain << 0
            << QList<SeriesFacts>{series("dwi", 1, "DWI", ax, "", "MR"), series("flair", 2, "T2 FLAIR ax", ax, "", "MR"),
                                  series("t2", 3, "t2_tse_tra", ax, "", "MR")}
            << QList<SeriesFacts>{series("ptirm", 1, "t2_tirm_tra_dark-fluid", ax, "", "MR"), series("pt2", 2, "Ax T2", ax, "", "MR")}
            << QStringList{"flair", "ptirm", "t2", "pt2"};
        const auto view = [](SeriesFacts s, const char* position) {
            s.viewPosition = QString::fromLatin1(position);
            return s;
        };
        const QString radiograph = QStringLiteral("Рентгенография грудной клетки");
        // The lateral comes first by number, so order alone would swap the rows. The current
        // series differ only in View Position; the prior ones have none, and their descriptions
        // tell them apart.
        QTest::newRow("CR chest, lateral by View Position")
            << radiograph << 0
            << QList<SeriesFacts>{view(series("lat", 1, "Chest", Orientation::Any, "", "DX"), "LL"),
                                  view(series("pa", 2, "Chest", Orientation::Any, "", "DX"), "PA")}
            << QList<SeriesFacts>{series("plat", 1, "ОГК бок", Orientation::Any, "", "CR"),
                                  series("ppa", 2, "ОГК прямая", Orientation::Any, "", "CR")}
            << QStringList{"pa", "ppa", "lat", "plat"};
        // Unlike the single-series chest CT, the frontal view is not repeated in the lateral row:
        // those panels stay empty.
        QTest::newRow("CR chest, no lateral")
            << radiograph << 0 << QList<SeriesFacts>{series("pa", 1, "Chest PA", Orientation::Any, "", "CR")}
            << QList<SeriesFacts>{series("ppa", 1, "Chest", Orientation::Any, "", "CR")} << QStringList{"pa", "ppa", "", ""};
    }
    void builtInPanels()
    {
        QFETCH(QString, protocol);
        QFETCH(int, stage);
        QFETCH(QList<SeriesFacts>, current);
        QFETCH(QList<SeriesFacts>, prior);
        QFETCH(QStringList, uids);
        const QList<Protocol> all = defaultProtocols();
        const auto found = std::find_if(all.begin(), all.end(), [&protocol](const Protocol& p) { return p.name == protocol; });
        // Has to come before found is dereferenced; QVERIFY returns from the test on failure, so a
        // renamed protocol is reported instead of reading past the list.
        QVERIFY(found != all.end());
        StudyFacts cur;
        cur.series = current;
        StudyFacts old;
        old.series = prior;
        QStringList got;
        // A prior record is passed even when its series list is empty, so prior panels resolve to
        // an empty uid, as in the rows without a match.
        for (const PanelAssignment& a : dicom::hanging::assignSeries(found->stages.at(stage), cur, {old}))
            got << a.seriesUid;
        QCOMPARE(got, uids);
    }

    // The PET/CT protocol on a study as a PET/CT scanner leaves it (a topogram, a low-dose CT, an
    // uncorrected and a corrected PET, the scanner's own MIP) with and without a prior: with one,
    // the comparison comes first, the current beside the prior in each row; without, it is passed
    // over for CT, PET, fused and MIP.
    void petCtPanels_data()
    {
        QTest::addColumn<bool>("withPrior");
        QTest::addColumn<int>("stage");      // the stage the study opens on
        QTest::addColumn<QStringList>("uids"); // per panel: series, or series+layer of a fused panel
        QTest::addColumn<QList<int>>("kinds");
        const int S = int(PanelKind::Series), F = int(PanelKind::Fused), M = int(PanelKind::Mip);
        QTest::newRow("with a prior: current beside prior")
            << true << 0 << QStringList{"pet", "ppet", "ct+pet", "pct+ppet", "pet", "ppet"} << QList<int>{S, S, F, F, M, M};
        QTest::newRow("without a prior: CT, PET, fused, MIP")
            << false << 1 << QStringList{"ct", "pet", "ct+pet", "pet"} << QList<int>{S, S, F, M};
    }
    void petCtPanels()
    {
        QFETCH(bool, withPrior);
        QFETCH(int, stage);
        QFETCH(QStringList, uids);
        QFETCH(QList<int>, kinds);
        const Orientation ax = Orientation::Axial;
        const auto sized = [](SeriesFacts s, int slices) {
            s.slices = slices;
            return s;
        };
        StudyFacts current;
        current.studyUid = QStringLiteral("cur");
        current.modalities = {QStringLiteral("CT"), QStringLiteral("PT")};
        current.bodyPart = QStringLiteral("WHOLEBODY");
        // The uncorrected PET has the lower number, so picking the first PT series would give
        // "nac"; the expected panels take "pet". The scanner's own MIP is also passed over, and
        // the Mip panel is built from "pet" itself.
        current.series = {sized(series("topo", 1, "Topogram 0.6 T20f", Orientation::Coronal), 1),
                          sized(series("ct", 2, "CT WB 3.0 B31f", ax, "B31f"), 300),
                          sized(series("nac", 3, "PET WB NAC", ax, "", "PT"), 200),
                          sized(series("pet", 4, "PET WB AC", ax, "", "PT"), 200),
                          sized(series("smip", 5, "PET MIP", Orientation::Coronal, "", "PT"), 36)};
        StudyFacts prior;
        prior.studyUid = QStringLiteral("old");
        prior.modalities = {QStringLiteral("PT"), QStringLiteral("CT")};
        prior.series = {sized(series("ppet", 1, "WB 3D AC", ax, "", "PT"), 180),
                        sized(series("pct", 2, "Low dose CT", ax, "", "CT"), 250)};
        const QList<Protocol> all = defaultProtocols();
        const auto match = dicom::hanging::bestProtocol(all, current);
        QVERIFY(match);
        const Protocol& p = all.at(match->index);
        QCOMPARE(p.name, QStringLiteral("ПЭТ/КТ"));
        QCOMPARE(p.priors, 1);
        // As the viewer gathers them: a prior not found is an empty record.
        const QList<StudyFacts> priors = {withPrior ? prior : StudyFacts()};
        // The search starts at the given stage, which is tried itself. Stage 0 compares with a
        // prior, so an empty prior record moves the result on to stage 1.
        QCOMPARE(availableStage(p, priors, 0), stage);
        // Stepping back from the study's own stage finds no earlier one without a prior.
        QCOMPARE(availableStage(p, priors, 1, -1), 1);
        // Going back from 0 there is nothing left to try once stage 0 is ruled out, and -1 reports
        // that.
        QCOMPARE(availableStage(p, priors, 0, -1), withPrior ? 0 : -1);
        QStringList got;
        QList<int> gotKinds;
        for (const PanelAssignment& a : dicom::hanging::assignSeries(p.stages.at(stage), current, priors)) {
            // A fused panel becomes "base+layer", for example "ct+pet", so one string checks both
            // series.
            got << (a.overlaySeriesUid.isEmpty() ? a.seriesUid : a.seriesUid + QLatin1Char('+') + a.overlaySeriesUid);
            gotKinds << int(a.kind);
            QVERIFY2(a.reason.isEmpty(), qPrintable(a.reason));
            // Every PET panel reads SUV; the CT keeps its mediastinal window.
            if (a.kind == PanelKind::Series && a.seriesUid.contains(QStringLiteral("pet")))
                QVERIFY(a.window.suv && a.window.centre == 3.0 && a.window.width == 6.0);
            // Compared for equality, so the prior's "pct" is left out, while the fused panel,
            // whose base series is "ct", is checked along with the plain CT panel.
            if (a.seriesUid == QLatin1String("ct"))
                QVERIFY(!a.window.suv && a.window.preset == QStringLiteral("Средостение"));
        }
        QCOMPARE(got, uids);
        QCOMPARE(gotKinds, kinds);
    }

    // A fused panel whose layer is missing still shows its own series, and says why it is alone.
    void fusedWithoutLayer()
    {
        Panel p;
        p.kind = PanelKind::Fused;
        p.series.modality = WildcardPattern({QStringLiteral("CT")});
        p.overlay.modality = WildcardPattern({QStringLiteral("PT")});
        StudyFacts study;
        study.series = {series("ct", 1, "CT", Orientation::Axial)};
        const QList<PanelAssignment> got = dicom::hanging::assignSeries(Stage{{}, {Screen{1, 1, {p}}}, {}}, study, {});
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().seriesUid, QStringLiteral("ct"));
        QVERIFY(got.first().overlaySeriesUid.isEmpty());
        // The layer's ordinary "no series" reason is nested after the prefix, which explains why
        // the words appear twice.
        QCOMPARE(got.first().reason, QStringLiteral("Нет серии для совмещения: Нет серии: модальность «PT»"));
    }

    // Saved, written, read back and matched against the same studies, the arrangement returns:
    // even two series of one description and plane, told apart by their place.
    void arrangementComesBack()
    {
        StudyFacts current = currentChest();
        current.description = QStringLiteral("Плановое");
        // Same description and plane as c2 but a higher number, so it is the second such series. A
        // saved rule that kept no place would bring back c2 in the first cell.
        current.series.append(series("c6", 6, "Lung 1.0", Orientation::Axial, "B50f"));
        const StudyFacts prior = priorChest();
        Arrangement arr;
        arr.current = current;
        arr.priors = {prior};
        // Cells are listed row by row as study, series uid and window; study 0 is the current one
        // and 1 the first prior. The third has no uid and must come back blank. The last has a
        // centre and width without a preset name, which must survive saving as numbers.
        arr.screens = {ArrangedScreen{2, 2,
                                      {{0, QStringLiteral("c6"), {QStringLiteral("Лёгкие"), -600, 1500}},
                                       {1, QStringLiteral("p3"), {}},
                                       {0, QString(), {}},
                                       {0, QStringLiteral("c1"), {QString(), 40, 400}}}}};
        SyncGroup sync;
        sync.scroll = true;
        // Pairs are screen and panel. The arrangement has a single screen, so {3, 0} points
        // nowhere.
        sync.panels = {{0, 0}, {0, 1}, {3, 0}};
        arr.sync = {sync};
        const Protocol made = protocolFromArrangement(arr);
        // The name is put together from modality, body part and description; the study's SR does
        // not appear in it.
        QCOMPARE(made.name, QStringLiteral("CT CHEST Плановое"));
        QCOMPARE(made.priors, 1);

        const QString path = dir.filePath(QStringLiteral("saved.json"));
        // The new protocol is written after the built-in ones, so it cannot win a tie with the
        // default chest CT. It has to match this study more narrowly to be chosen below.
        QVERIFY(writeProtocols(path, defaultProtocols() + QList<Protocol>{made}));
        const ProtocolFileResult read = readProtocols(path);
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        const auto match = dicom::hanging::bestProtocol(read.protocols, current);
        QVERIFY(match);
        QCOMPARE(read.protocols.at(match->index).name, made.name);
        const Stage& stage = read.protocols.at(match->index).stages.first();
        const QList<PanelAssignment> got = dicom::hanging::assignSeries(stage, current, {prior});
        QStringList uids;
        for (const PanelAssignment& a : got)
            uids << a.seriesUid;
        // The inner parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(uids, (QStringList{"c6", "p3", "", "c1"}));
        QCOMPARE(got.at(3).window.centre, 40.0);
        QCOMPARE(stage.sync.size(), 1);
        QCOMPARE(stage.sync.first().panels.size(), 2); // the reference to a screen that is not there dropped
    }

private:
    // Belongs to the test object, so the saved file exists until that object is destroyed, and the
    // directory is then removed with its contents.
    QTemporaryDir dir;
};

QW_TEST_CLASS(HangingMatchTest)
#include "tst_hanging_match.moc"
