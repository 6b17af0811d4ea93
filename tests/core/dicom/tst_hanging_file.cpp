// Hanging protocol files: every fault of a damaged or hostile file named and only its protocol
// skipped; a written list read back unchanged; the defaults written on first use.
#include "support/TestMain.h"

#include "ReadOnlyFolder.h"
#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dicom::hanging;

namespace {

// Feeds JSON text and lists of protocols to the reader and writer of hanging protocol files and
// checks what is kept, what is reported and what ends up on disk. The parsing rows are put
// together by file, withBad and stage, so that a known fault sits beside this one good protocol.
// The round-trip tests turn protocols into text, read them back and compare the texts, then look
// at single fields. The remaining tests go through real files: first use, a write that fails, an
// upgrade of older built-ins, and files too large or absent.
const char kGood[] = R"({"name": "Хороший", "stages": [{"screens": [{"rows": 1, "columns": 1, "panels": [{}]}]}]})";

// Puts the protocols into a valid envelope, so that any message comes from them and not from the
// format or version. The text goes in unchecked: a caller joins several with commas and may pass
// something broken on purpose.
QByteArray file(const QByteArray& protocols)
{
    return R"({"format": "quarnelwick-hanging-protocols", "version": 1, "protocols": [)" + protocols + "]}";
}

// A protocol with one faulty part beside the good one.
QByteArray withBad(const QByteArray& bad)
{
    // The good one comes first, so the faulty one is number 2 in the messages, and a count of 1
    // shows that the good one survived.
    return file(QByteArray(kGood) + "," + bad);
}

// Makes a protocol of one stage that takes one prior. Study 1 is thus a valid reference in it and
// study 2 is not, which the "second prior" row relies on.
QByteArray stage(const QByteArray& screens, const QByteArray& sync = "[]")
{
    return R"({"name": "Плохой", "priors": 1, "stages": [{"screens": )" + screens + R"(, "sync": )" + sync + "}]}";
}

// Only two of the four cells are described, yet the screen counts as having four panels, as the
// "panel 40" row expects in its message.
const char kTwoByTwo[] = R"([{"rows": 2, "columns": 2, "panels": [{}, {"series": {"study": 1}}]}])";

} // namespace

class HangingFileTest : public QObject {
    Q_OBJECT
private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("json");
        // False only when the file as a whole is refused: cut short, of another kind or of a newer
        // version. A skipped protocol leaves it true.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QStringList>("errors"); // each is found in one message
        // The exact number of messages. It catches a fault reported twice, or one that sets off
        // further complaints, which searching for the expected texts would miss.
        QTest::addColumn<int>("messages");

        QTest::newRow("cut short") << QByteArray("{\"format\": \"quarnelwick-") << false << 0
                                   << QStringList{"Файл протоколов повреждён"} << 1;
        // This is valid JSON, so it must be told apart from the damaged file above by its own
        // message.
        QTest::newRow("another file") << QByteArray("[1, 2]") << false << 0 << QStringList{"Это не файл протоколов"} << 1;
        QTest::newRow("newer version")
            << QByteArray(R"({"format": "quarnelwick-hanging-protocols", "version": 2, "protocols": []})") << false << 0
            << QStringList{"Версия файла протоколов 2"} << 1;
        // An unknown field at the top level is reported and passed over. Within a protocol, as in
        // "misspelt rule", it costs that protocol its place.
        QTest::newRow("unknown top field kept going")
            << QByteArray(R"({"format": "quarnelwick-hanging-protocols", "version": 1, "extra": 1, "protocols": [)"
                          + QByteArray(kGood) + "]}")
            << true << 1 << QStringList{"Неизвестное поле «extra» пропущено"} << 1;
        QTest::newRow("not an object") << withBad("42") << true << 1 << QStringList{"Протокол 2 пропущен: это не объект"} << 1;
        QTest::newRow("wrong type")
            << withBad(R"({"name": "Плохой", "priors": "one", "stages": [{"screens": [{"panels": []}]}]})") << true << 1
            << QStringList{"Протокол 2 «Плохой» пропущен: протокол: поле «priors» должно быть целым числом от 0 до 4"} << 1;
        // Were "modalty" merely ignored, the protocol would be left without its condition on
        // modality and match studies it was not meant for.
        QTest::newRow("misspelt rule")
            << withBad(R"({"name": "Плохой", "match": {"modalty": "CT"}, "stages": [{"screens": [{"panels": []}]}]})")
            << true << 1 << QStringList{"условия: неизвестное поле «modalty»"} << 1;
        QTest::newRow("pattern of numbers")
            << withBad(R"({"name": "Плохой", "match": {"modality": [1]}, "stages": [{"screens": [{"panels": []}]}]})")
            << true << 1 << QStringList{"поле «modality» должно быть строкой или списком"} << 1;
        // Both faults come out of one reading: the check does not stop at the first, so a user can
        // mend everything at once.
        QTest::newRow("no name, no stages") << withBad("{}") << true << 1
                                            << QStringList{"нет названия «name»", "этапов «stages» должно быть от 1 до 8"} << 2;
        // The number of screens is the only complaint; the five empty screens add none of their
        // own.
        QTest::newRow("five screens") << withBad(stage("[{},{},{},{},{}]")) << true << 1
                                      << QStringList{"этап 1: экранов должно быть от 1 до 4"} << 1;
        QTest::newRow("5 x 5 grid")
            << withBad(stage(R"([{"rows": 5, "columns": 5, "panels": []}])")) << true << 1
            << QStringList{"экран 1: поле «rows» должно быть целым числом от 1 до 4",
                           "экран 1: поле «columns» должно быть целым числом от 1 до 4"} << 2;
        QTest::newRow("more panels than cells")
            << withBad(stage(R"([{"rows": 1, "columns": 1, "panels": [{}, {}]}])")) << true << 1
            << QStringList{"панелей 2, а в сетке 1×1 их помещается 1"} << 1;
        // stage sets priors to 1, so study 2 asks for a prior that the protocol never fetches. The
        // message names both numbers.
        QTest::newRow("second prior of a one-prior protocol")
            << withBad(stage(R"([{"panels": [{"series": {"study": 2}}]}])")) << true << 1
            << QStringList{"панель 1, серия: предыдущее исследование 2, а протокол берёт предыдущих: 1"} << 1;
        QTest::newRow("unknown orientation, width 0")
            << withBad(stage(R"([{"panels": [{"series": {"orientation": "diagonal"}, "window": {"centre": 40, "width": 0}}]}])"))
            << true << 1
            << QStringList{"ориентация «diagonal» не из axial", "окно: центр и ширина должны быть числами, ширина больше нуля"} << 2;
        QTest::newRow("unknown reconstruction, projection and start")
            << withBad(stage(R"([{"panels": [{"series": {"reconstruction": "bone", "projection": "oblique"}, "start": "end"}]}])"))
            << true << 1
            << QStringList{"поле «reconstruction» должно быть одним из: lung, soft",
                           "поле «projection» должно быть одним из: frontal, lateral", "поле «start» должно быть first или middle"}
            << 3;
        // References count from 1, so the valid screen 1 is the only one that kTwoByTwo has.
        QTest::newRow("screen 7")
            << withBad(stage(kTwoByTwo, R"([{"scroll": true, "panels": [{"screen": 1, "panel": 1}, {"screen": 7, "panel": 1}]}])"))
            << true << 1 << QStringList{"синхронизация 1: ссылка на экран 7, а экранов 1"} << 1;
        QTest::newRow("panel 40")
            << withBad(stage(kTwoByTwo, R"([{"zoom": true, "panels": [{"screen": 1, "panel": 40}, {"screen": 1, "panel": 2}]}])"))
            << true << 1 << QStringList{"ссылка на панель 40 экрана 1, а панелей на нём 4"} << 1;
        // One group with three faults. As "yes" is no boolean, scroll does not count as set, so
        // the group is also told that it synchronises nothing.
        QTest::newRow("group of nothing")
            << withBad(stage(kTwoByTwo, R"([{"scroll": "yes", "panels": [{"screen": 1, "panel": 1}]}])")) << true << 1
            << QStringList{"поле «scroll» должно быть true или false", "в группе должно быть от 2 до 64 панелей",
                           "не указано, что синхронизировать"} << 3;
        QByteArray many;
        // The comma goes before each copy but the first, as JSON allows none at the end.
        for (int i = 0; i < 10000; ++i)
            many += (i ? "," : "") + QByteArray(kGood);
        // Left without its closing brace so that the loop can add k0 to k49; the row below closes
        // it.
        QByteArray flood = R"({"name": "Плохой", "stages": [{"screens": [{"panels": []}]}])";
        for (int i = 0; i < 50; ++i)
            flood += ", \"k" + QByteArray::number(i) + "\": 0";
        // Fifty unknown fields give eleven messages: the first ten by name, then one line counting
        // the other 40. A damaged file thus cannot bury the user in text.
        QTest::newRow("a flood of faults") << withBad(flood + "}") << true << 1
                                           << QStringList{"протокол: неизвестное поле «k0»", "И ещё ошибок: 40"} << 11;
        // Protocols beyond the limit are dropped with a single message and the file still counts
        // as read. kMaxProtocols has to agree with the 1000 named in that message.
        QTest::newRow("10,000 protocols") << file(many) << true << kMaxProtocols
                                          << QStringList{"В файле 10000 протоколов; прочитаны первые 1000"} << 1;
    }
    void read()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, kept);
        QFETCH(QStringList, errors);
        QFETCH(int, messages);
        const ProtocolFileResult got = parseProtocols(json);
        QCOMPARE(got.ok, ok);
        QCOMPARE(got.protocols.size(), kept);
        // The count alone would not tell which protocol survived; the name shows that it was the
        // good one.
        for (const Protocol& p : got.protocols)
            QCOMPARE(p.name, QStringLiteral("Хороший"));
        // Joined with line breaks, so that an expected text cannot match across two messages by
        // chance. On failure the whole text is printed.
        const QString all = got.errors.join(QLatin1Char('\n'));
        for (const QString& e : errors)
            QVERIFY2(all.contains(e), qPrintable(all));
        QVERIFY2(got.errors.size() == messages, qPrintable(all));
    }

    // Every field set, read back into the same text: nothing lost or altered on the way.
    void roundTrip()
    {
        Protocol p;
        p.name = QStringLiteral("Всё задано");
        p.match.modality = WildcardPattern({QStringLiteral("CT"), QStringLiteral("PT")});
        p.match.bodyPart = WildcardPattern({QStringLiteral("CHEST")});
        p.match.studyDescription = WildcardPattern({QStringLiteral("*ПЭТ*")});
        p.match.seriesDescription = WildcardPattern({QStringLiteral("*AC*")});
        p.match.seriesNumber = WildcardPattern({QStringLiteral("10?")});
        p.priors = 2;
        Panel a;
        a.series.study = 2;
        a.series.description = WildcardPattern({QStringLiteral("*lung*")});
        a.series.orientation = Orientation::Coronal;
        // Two alternatives, one with a wildcard, so the pattern has to be kept as a list and not
        // as a single string.
        a.series.kernel = WildcardPattern({QStringLiteral("B7?f"), QStringLiteral("LUNG")});
        a.series.order = 3;
        // Negative and with a fraction, so losing the sign or rounding to whole numbers would show
        // in the check below.
        a.window = {QStringLiteral("Лёгкие"), -600.5, 1500};
        a.series.notDescription = WildcardPattern({QStringLiteral("*FLAIR*")});
        a.series.reconstruction = Reconstruction::Soft;
        a.startMiddle = true;
        Panel b;
        b.series.study = 1;
        b.series.orientation = Orientation::Oblique;
        // A window without a preset name, given by numbers alone, as the counterpart of the named
        // one above.
        b.window = {QString(), 40, 80};
        b.series.projection = Projection::Lateral;
        // In memory the references count from 0, unlike those in the file: these are the first
        // panel of the first screen and the fourth panel of the second.
        SyncGroup g{true, false, true, {{0, 0}, {1, 3}}};
        Panel blank;
        blank.empty = true;
        // Covers the edges of the layout: a 4×4 grid, the largest allowed, with only four panels
        // given, and a second stage with no name, a default screen and no groups. None of this may
        // produce a message.
        p.stages = {Stage{QStringLiteral("Этап"), {Screen{1, 2, {a, blank}}, Screen{4, 4, {b, b, b, b}}}, {g}},
                    Stage{QString(), {Screen{}}, {}}};
        // The built-in protocols go through the same trip. The full one stands last, which is why
        // the checks below use last().
        const QList<Protocol> list = defaultProtocols() + QList<Protocol>{p};
        const QString path = dir.filePath(QStringLiteral("protocols.json"));
        QString error;
        QVERIFY2(writeProtocols(path, list, &error), qPrintable(error));
        const ProtocolFileResult read = readProtocols(path);
        QVERIFY2(read.ok && read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        QCOMPARE(read.protocols.size(), list.size());
        // Comparing texts covers every field that is written. A field the writer left out would be
        // absent from both texts, so the checks that follow look at values in the protocol read
        // back.
        QCOMPARE(protocolsJson(read.protocols), protocolsJson(list));
        const Panel& back = read.protocols.last().stages.first().screens.first().panels.first();
        QCOMPARE(back.series.kernel.alternatives(), a.series.kernel.alternatives());
        QCOMPARE(back.series.notDescription.alternatives(), a.series.notDescription.alternatives());
        QCOMPARE(back.series.reconstruction, Reconstruction::Soft);
        QVERIFY(back.startMiddle);
        QCOMPARE(read.protocols.last().stages.first().screens.at(1).panels.first().series.projection, Projection::Lateral);
        QCOMPARE(back.window.centre, -600.5);
        QVERIFY(read.protocols.last().stages.first().screens.first().panels.at(1).empty);
    }

    // First use writes the defaults; later uses read the file, the user's edits included. A write
    // that cannot happen says so and keeps the old file.
    void firstUseAndFailedWrite()
    {
        const QString path = dir.filePath(QStringLiteral("first/protocols.json"));
        // Only the folder is made; the absence of the file is what makes the next call a first
        // use.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const ProtocolFileResult first = loadOrCreateProtocols(path);
        QVERIFY(first.ok && first.errors.isEmpty());
        QCOMPARE(first.protocols.size(), defaultProtocols().size());
        // Read again from disk, to show that the defaults were really saved and not just returned.
        QCOMPARE(readProtocols(path).protocols.size(), first.protocols.size());

        // A list cut down to one protocol stands in for a user's edit. The next load must leave it
        // at one and not bring the defaults back.
        QVERIFY(writeProtocols(path, first.protocols.mid(0, 1)));
        QCOMPARE(loadOrCreateProtocols(path).protocols.size(), 1);
        // The bytes the file should hold now, taken before the attempt that must fail.
        const QByteArray before = protocolsJson(first.protocols.mid(0, 1));
        {
            // Given the folder and not the file. The enclosing block ends the object's life before
            // the file is opened for the comparison.
            ReadOnlyFolder locked(QFileInfo(path).path());
            QString error;
            QVERIFY(!writeProtocols(path, first.protocols, &error));
            QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить протоколы")), qPrintable(error));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared byte by byte: a write that had emptied or partly replaced the file before
        // failing would show here.
        QCOMPARE(f.readAll(), before);
    }

    // A file the previous version wrote on its first run holds its built-in protocols: read, each
    // untouched one is today's; one the user edited (a window of their own) stays theirs.
    void previousBuiltInsAreUpgraded()
    {
        QList<Protocol> written = previousDefaultProtocols();
        // Today's list must be the older built-ins plus the added ones. The counts at the end of
        // this test rest on it.
        QCOMPARE(written.size() + addedDefaultProtocols().size(), defaultProtocols().size());
        // As the previous version wrote them: CT chest's mediastinal panel took any axial series.
        QCOMPARE(written.first().stages.first().screens.first().panels.at(2).series.reconstruction, Reconstruction::Any);
        // A copy is changed and put back. A single window differs from the built-in, which has to
        // be enough to count as the user's edit.
        Protocol edited = written.at(1);
        edited.stages.first().screens.first().panels.first().window = WindowSetting{QString(), -500, 1400};
        written[1] = edited;
        const QString path = dir.filePath(QStringLiteral("previous.json"));
        QVERIFY(writeProtocols(path, written));
        // The upgrade happens on loading. parseProtocols and readProtocols are not expected to
        // change a list, so only this entry point is tried.
        const ProtocolFileResult read = loadOrCreateProtocols(path);
        QVERIFY(read.ok && read.errors.isEmpty());
        // The edited protocol keeps its place at index 1, while its neighbours are replaced where
        // they stand.
        QList<Protocol> expected = defaultProtocols();
        expected[1] = edited;
        // The PET/CT and screening mammography protocols, new since, come after them.
        QCOMPARE(read.protocols.at(read.protocols.size() - 2).name, QStringLiteral("ПЭТ/КТ"));
        QCOMPARE(read.protocols.last().name, QStringLiteral("Маммография: скрининг"));
        QCOMPARE(protocolsJson(read.protocols), protocolsJson(expected));
        // A list without all of the previous built-ins is the user's own: nothing is added to it.
        written.removeAt(2);
        QVERIFY(writeProtocols(path, written));
        // With just one of the older built-ins missing, the list must come back at its own length,
        // neither refilled nor extended.
        QCOMPARE(loadOrCreateProtocols(path).protocols.size(), written.size());
        // Nor is a built-in added twice.
        QVERIFY(writeProtocols(path, previousDefaultProtocols() + addedDefaultProtocols()));
        // The file already holds the older and the added protocols together, as many as today's
        // list. Adding the new ones again would make the count larger.
        QCOMPARE(loadOrCreateProtocols(path).protocols.size(), defaultProtocols().size());
    }

    // The PET/CT's own fields (a series' modality, the fused panel's layer, the rotating MIP, a
    // window in SUV, a stage shown only with a prior, a study of all of several modalities) are
    // written and read back as they were; a fused panel without its layer, or a layer on a plain
    // panel, is refused with a reason.
    void petCtFieldsRoundTrip()
    {
        // The added protocols are shared out between two tests: the first is checked here, the
        // rest in the mammography test.
        const QList<Protocol> built = addedDefaultProtocols().mid(0, 1);
        QCOMPARE(built.first().name, QStringLiteral("ПЭТ/КТ"));
        const QByteArray json = protocolsJson(built);
        const ProtocolFileResult read = parseProtocols(json);
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        QCOMPARE(read.protocols.size(), 1);
        // Text to protocols and back to the same text, without touching the disk.
        QCOMPARE(protocolsJson(read.protocols), json);
        const Protocol& p = read.protocols.first();
        QCOMPARE(p.match.allModalities.alternatives(), (QStringList{"PT", "CT"}));
        // The first stage compares with a prior and is marked as needing one; the second works
        // without.
        QVERIFY(p.stages.at(0).needsPriors);
        QVERIFY(!p.stages.at(1).needsPriors);
        const Panel& fused = p.stages.at(1).screens.first().panels.at(2);
        QCOMPARE(fused.kind, PanelKind::Fused);
        // In a fused panel the series is the lower image, CT here, and overlay is the layer laid
        // over it, PT.
        QCOMPARE(fused.series.modality.alternatives(), QStringList{"CT"});
        QCOMPARE(fused.overlay.modality.alternatives(), QStringList{"PT"});
        const Panel& mip = p.stages.at(1).screens.first().panels.at(3);
        QCOMPARE(mip.kind, PanelKind::Mip);
        QVERIFY(mip.window.suv);
        QCOMPARE(mip.window.width, 6.0);
        // The flag is stored in the file as a named unit, so the text is searched for that name as
        // well.
        QVERIFY(json.contains("\"units\": \"SUV\""));

        // Puts the text of one panel into an otherwise valid file and returns all messages joined.
        // An empty result therefore means that the panel was accepted.
        const auto faultsOf = [](const char* panel) {
            const QByteArray text = QByteArray(R"({"format": "quarnelwick-hanging-protocols", "version": 1, "protocols": [
                {"name": "x", "stages": [{"screens": [{"rows": 1, "columns": 1, "panels": [)")
                + panel + "]}]}]}]}";
            return parseProtocols(text).errors.join(QLatin1Char('\n'));
        };
        QVERIFY(faultsOf(R"({"kind": "fused", "series": {"modality": "CT"}})").contains(QStringLiteral("нет серии слоя")));
        // The panel names no kind and so is a plain one, where a layer has no place. Together with
        // the check above, kind and overlay have to agree in both directions.
        QVERIFY(faultsOf(R"({"overlay": {"modality": "PT"}})").contains(QStringLiteral("только у панели совмещения")));
        QVERIFY(faultsOf(R"({"kind": "volume"})").contains(QStringLiteral("series, fused, mip")));
        QVERIFY(faultsOf(R"({"window": {"centre": 3, "width": 6, "units": "HU"}})").contains(QStringLiteral("только SUV")));
        // The unit is accepted in lower case too, though it is written as "SUV".
        QVERIFY(faultsOf(R"({"kind": "mip", "series": {"modality": "PT"}, "window": {"centre": 3, "width": 6, "units": "suv"}})")
                    .isEmpty());
    }

    // The mammography protocol's fields (a panel's image by view and side, where its chest wall
    // goes) are written and read back as they were; values outside their lists are refused.
    void mammographyFieldsRoundTrip()
    {
        // Everything after the first added protocol. The count of 1 keeps a later addition from
        // going unnoticed by this test.
        const QList<Protocol> built = addedDefaultProtocols().mid(1);
        QCOMPARE(built.size(), 1);
        const QByteArray json = protocolsJson(built);
        const ProtocolFileResult read = parseProtocols(json);
        QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
        QCOMPARE(protocolsJson(read.protocols), json);
        // Two panels from opposite ends are enough to show a mix-up: the first of the first stage
        // and the fourth of the second, which differ in view, side and chest wall.
        const Panel& rcc = read.protocols.first().stages.at(0).screens.first().panels.at(0);
        const Panel& lmlo = read.protocols.first().stages.at(1).screens.first().panels.at(3);
        QCOMPARE(rcc.series.imageView, QStringLiteral("CC"));
        QCOMPARE(rcc.series.imageLaterality, QStringLiteral("R"));
        QCOMPARE(rcc.chestWall, ChestWall::Right);
        QCOMPARE(lmlo.series.imageView, QStringLiteral("MLO"));
        QCOMPARE(lmlo.series.imageLaterality, QStringLiteral("L"));
        // Study 1 is the first prior, so this panel shows an earlier image, not the current one.
        QCOMPARE(lmlo.series.study, 1);
        QCOMPARE(lmlo.chestWall, ChestWall::Left);
        QVERIFY(json.contains("\"chestWall\": \"left\""));

        const auto faultsOf = [](const char* panel) {
            const QByteArray text = QByteArray(R"({"format": "quarnelwick-hanging-protocols", "version": 1, "protocols": [
                {"name": "x", "stages": [{"screens": [{"rows": 1, "columns": 1, "panels": [)")
                + panel + "]}]}]}]}";
            return parseProtocols(text).errors.join(QLatin1Char('\n'));
        };
        QVERIFY(faultsOf(R"({"series": {"view": "AP"}})").contains(QStringLiteral("«view» должно быть одним из: CC, MLO")));
        QVERIFY(faultsOf(R"({"series": {"laterality": "U"}})").contains(QStringLiteral("«laterality» должно быть одним из: R, L, B")));
        QVERIFY(faultsOf(R"({"chestWall": "middle"})").contains(QStringLiteral("«chestWall» должно быть одним из: left, right")));
        // Letter case does not matter for these three fields: "mlo", "l" and "Left" are taken
        // without a message.
        QVERIFY(faultsOf(R"({"series": {"view": "mlo", "laterality": "l"}, "chestWall": "Left"})").isEmpty());
    }

    void unreadableFiles()
    {
        const QString big = dir.filePath(QStringLiteral("big.json"));
        QFile f(big);
        // Growing the file by resize gives the wanted size without composing megabytes of text. It
        // is one byte over the limit, the smallest size that must be refused.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(kMaxProtocolFileBytes + 1));
        f.close();
        // The whole list is compared, so the size must be the only complaint; an attempt to parse
        // the content would show up as another message.
        QCOMPARE(readProtocols(big).errors, QStringList{QStringLiteral("Файл протоколов больше 8 МБ")});
        // Unlike loadOrCreateProtocols, readProtocols does not treat an absent file as a first
        // use: it reports the failure and returns ok as false.
        const ProtocolFileResult missing = readProtocols(dir.filePath(QStringLiteral("none.json")));
        QVERIFY(!missing.ok);
        QVERIFY(missing.errors.first().startsWith(QStringLiteral("Не удалось открыть файл протоколов")));
    }

private:
    // Shared by the tests, each using file names of its own, so they do not depend on the order
    // they run in. The folder is removed along with this object.
    QTemporaryDir dir;
};

QW_TEST_CLASS(HangingFileTest)
#include "tst_hanging_file.moc"
