/*
 * Checks how free text from a series becomes a single path component, and whether a path is
 * recognised as lying inside a folder. Two tables pair raw descriptions, patient names and ids
 * with the exact component expected, and Qt Test runs the matching function once for each row.
 * Separate tests cover what a table shows badly: length limits in UTF-8 bytes, number padding and
 * paths that climb out of a folder. The tests share no state, so their order does not matter.
 */
#include "support/TestMain.h"

#include "output/exportnames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestExportNames : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this table with seriesPart() by the _data suffix, and QFETCH finds the columns
    // by the names given here, so both must change together.
    void seriesPart_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("part");
        // A run of spaces becomes one underscore, and a space at the end leaves none.
        QTest::newRow("spaces") << QStringLiteral("Грудь  1 мм ") << QStringLiteral("Грудь_1_мм");
        // A description with nothing usable in it gets a fixed word, so the component is not
        // empty.
        QTest::newRow("empty") << QString() << QStringLiteral("series");
        QTest::newRow("separators") << QStringLiteral("ax/cor\\sag") << QStringLiteral("ax_cor_sag");
        // The literal is split because c is a hex digit: "\x01c" would be read as the one
        // character 0x1C.
        QTest::newRow("control characters") << QStringLiteral("a\tb\x01" "c") << QStringLiteral("a_b_c");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("series");
        QTest::newRow("only forbidden") << QStringLiteral("/:*?|") << QStringLiteral("series");
        // A leading dot would hide the file on Unix systems, so it is replaced while the rest of
        // the name stays.
        QTest::newRow("leading dot") << QStringLiteral(".hidden") << QStringLiteral("_hidden");
        // U+202E makes the text after it display backwards: "gpj.exe" would be shown as "exe.jpg".
        QTest::newRow("bidi override") << QStringLiteral("ax\u202Egpj.exe") << QStringLiteral("axgpj.exe");
        QTest::newRow("zero-width only") << QStringLiteral("\u200B\u200C") << QStringLiteral("series");
        // The mark has to go before the leading dot is looked for; in the other order the dot
        // would only become the first character after the check.
        QTest::newRow("hidden dot behind a mark") << QStringLiteral("\u200B.hidden") << QStringLiteral("_hidden");
    }
    void seriesPart()
    {
        QFETCH(QString, description);
        QFETCH(QString, part);
        QCOMPARE(exportnames::seriesPart(description), part);
    }

    void patientFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        // Name and id are joined by an underscore, and the slash in the id turns into one too, so
        // the result is still one folder level.
        QTest::newRow("name and id") << QStringLiteral("Иванов  И.И.") << QStringLiteral("12/34")
                                     << QStringLiteral("Иванов_И.И._12_34");
        // The caret separates the parts of a DICOM person name. Carets between parts become one
        // underscore, and those at the end leave nothing behind.
        QTest::newRow("name components") << QStringLiteral("IVANOV^IVAN^^^") << QStringLiteral("12")
                                         << QStringLiteral("IVANOV_IVAN_12");
        QTest::newRow("empty components") << QStringLiteral("^^^") << QStringLiteral("5") << QStringLiteral("Без_имени_5");
        QTest::newRow("nothing") << QString() << QString() << QStringLiteral("Без_имени");
        QTest::newRow("id only") << QString() << QStringLiteral("777") << QStringLiteral("Без_имени_777");
        QTest::newRow("dot dot") << QStringLiteral("..") << QString() << QStringLiteral("Без_имени");
        // An id made only of forbidden characters counts as no id, so no joining underscore is
        // added either.
        QTest::newRow("forbidden only") << QStringLiteral("<>|") << QStringLiteral("?") << QStringLiteral("Без_имени");
        QTest::newRow("two spaces") << QStringLiteral("Иванов  Иван") << QStringLiteral("12/34")
                                    << QStringLiteral("Иванов_Иван_12_34");
        QTest::newRow("spaces only") << QStringLiteral("   ") << QString() << QStringLiteral("Без_имени");
        // Windows reserves device names such as CON in any letter case and also with an extension,
        // as the next rows show. An underscore in front makes an ordinary name of them.
        QTest::newRow("device") << QStringLiteral("CON") << QString() << QStringLiteral("_CON");
        QTest::newRow("device with extension") << QStringLiteral("nul.x") << QString() << QStringLiteral("_nul.x");
        QTest::newRow("numbered port") << QStringLiteral("Com1") << QString() << QStringLiteral("_Com1");
        // Only a single digit after COM makes a port, so COM10 stays as it is, and CONa merely
        // begins like a device.
        QTest::newRow("not a device") << QStringLiteral("COM10") << QStringLiteral("CONa") << QStringLiteral("COM10_CONa");
        // Windows drops dots at the end of a name, so a folder kept as "7.." would not be found
        // under the name it was given.
        QTest::newRow("trailing dots") << QStringLiteral("Petrov") << QStringLiteral("7..") << QStringLiteral("Petrov_7");
        // Unlike the lone "?" above, an id of dots still brings its joining underscore; only the
        // dots disappear.
        QTest::newRow("dots only id") << QString() << QStringLiteral("...") << QStringLiteral("Без_имени_");
        // Control characters are replaced one for one and not merged as spaces are: the three
        // underscores before the 1 come from the DEL, the join and the tab.
        QTest::newRow("control characters") << QStringLiteral("A\nB\x7f") << QStringLiteral("\t1")
                                            << QStringLiteral("A_B___1");
        // Only the first dot is replaced for being in front, and each slash becomes an underscore.
        // The later ".." is harmless inside a longer component.
        QTest::newRow("upward") << QStringLiteral("../../etc") << QString() << QStringLiteral("_._.._etc");
        // Windows opens these ports too: superscript one, two and three count as digits there.
        QTest::newRow("superscript port") << QStringLiteral("COM\u00b9") << QString() << QStringLiteral("_COM\u00b9");
        QTest::newRow("superscript printer") << QStringLiteral("lpt\u00b2.x") << QString()
                                             << QStringLiteral("_lpt\u00b2.x");
        QTest::newRow("superscript three") << QStringLiteral("LPT\u00b3") << QString() << QStringLiteral("_LPT\u00b3");
        QTest::newRow("superscript four is no port") << QStringLiteral("COM\u2074") << QString()
                                                     << QStringLiteral("COM\u2074");
        // Invisible characters are dropped, not replaced: a hidden mark may not turn a name around.
        QTest::newRow("right-to-left override") << QStringLiteral("Ivanov\u202Egpj.exe") << QStringLiteral("7")
                                                << QStringLiteral("Ivanovgpj.exe_7");
        // Dropping the invisible character turns this into CON, so the device check has to come
        // after the dropping.
        QTest::newRow("zero-width space hides a device") << QStringLiteral("CO\u200BN") << QString()
                                                         << QStringLiteral("_CON");
        QTest::newRow("isolates and marks") << QStringLiteral("\u2066A\u2069\u200E\u061C") << QStringLiteral("\uFEFF1\u00AD")
                                            << QStringLiteral("A_1");
        QTest::newRow("format characters only") << QStringLiteral("\u202E\u200B") << QStringLiteral("\u200D")
                                                << QStringLiteral("Без_имени");
        // U+E0041 takes two UTF-16 units in a QString, so it is recognised only if the text is
        // read by code points.
        QTest::newRow("tag characters beyond the first plane") << QStringLiteral("A\U000E0041B") << QString()
                                                               << QStringLiteral("AB");
    }
    void patientFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, folder);
        db::SeriesOverlayInfo overlay;
        overlay.patientName = name;
        overlay.patientId = id;
        QCOMPARE(exportnames::patientFolderName(overlay), folder);
        // Both overloads must agree, whether the caller holds an overlay or just the two strings.
        QCOMPARE(exportnames::patientFolderName(name, id), folder);
    }

    // 500 characters fit the file system and stay one component inside the chosen folder.
    void patientFolderLong()
    {
        QTemporaryDir dir;
        // U+0416 takes two bytes in UTF-8, so the text is over 1000 bytes long. The "/.." at its
        // end would lead out of the folder if it survived as a separator.
        const QString folder = exportnames::patientFolderName(QString(500, QChar(0x0416)) + QStringLiteral("/.."), QString());
        QVERIFY(folder.toUtf8().size() <= exportnames::kMaxComponentBytes);
        QVERIFY(folder.startsWith(QChar(0x0416)));
        QVERIFY(exportnames::liesInside(dir.path(), dir.filePath(folder)));
        // Creating the folder asks the real file system about the length; mkdir makes one level
        // only, so a separator left in the name would fail here too.
        QVERIFY(QDir(dir.path()).mkdir(folder));
    }

    // Long texts are capped in UTF-8 bytes, never cutting a character; numbers grow past 9999.
    void lengthsAndNumbers()
    {
        // 300 characters of two bytes each are 600 bytes, so at most 100 of them can remain under
        // the cap of 200.
        const QString longName = exportnames::seriesPart(QString(300, QChar(0x0416)));
        QVERIFY(longName.toUtf8().size() <= 200);
        QVERIFY(!longName.isEmpty());
        QCOMPARE(QString::fromUtf8(longName.toUtf8()), longName);
        // The cap of 200 bytes on the series part leaves 55 of the 255 for the prefix, the number,
        // the separators and the extension.
        const QString file = exportnames::numberedFileName(QStringLiteral("p"), longName, 1, QStringLiteral("jpg"));
        QVERIFY(file.toUtf8().size() <= 255);
        // An empty prefix adds no separator of its own, and the number is padded to four digits.
        QCOMPARE(exportnames::numberedFileName(QString(), QStringLiteral("s"), 7, QStringLiteral("dcm")),
                 QStringLiteral("s_0007.dcm"));
        QCOMPARE(exportnames::numberedFileName(QString(), QStringLiteral("s"), 10000, QStringLiteral("dcm")),
                 QStringLiteral("s_10000.dcm"));
    }

    void staysInside()
    {
        QTemporaryDir dir;
        // None of these files is ever created, so the answer cannot depend on the path existing.
        QVERIFY(exportnames::liesInside(dir.path(), dir.filePath(QStringLiteral("a.jpg"))));
        QVERIFY(exportnames::liesInside(dir.path(), dir.filePath(QStringLiteral("sub/a.jpg"))));
        QVERIFY(!exportnames::liesInside(dir.path(), dir.filePath(QStringLiteral("../a.jpg"))));
        QVERIFY(!exportnames::liesInside(dir.path(), dir.filePath(QStringLiteral(".."))));
        // "xy" starts with "x", so a plain comparison of string beginnings would wrongly accept
        // this neighbouring folder.
        QVERIFY(!exportnames::liesInside(dir.path() + QStringLiteral("/x"), dir.filePath(QStringLiteral("xy/a.jpg"))));
    }
};

QW_TEST_CLASS(TestExportNames)
#include "tst_exportnames.moc"
