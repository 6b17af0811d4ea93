#include "support/TestMain.h"

#include "shell/OpenLink.h"
#include "shell/OpenRequestRules.h"
#include "shell/RunModes.h"

#include <QTest>

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending. Because Q_OBJECT stands in a .cpp file, the
// generated .moc has to be included at the end.
class TestOpenLink : public QObject {
    Q_OBJECT

private slots:
    // Each row must fill all five columns in the order they are added. Rows with accepted set to
    // false carry empty strings and 0, which are not compared.
    void parsesLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("study");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("aet");

        const QString uid = QStringLiteral("1.2.840.113619.2.55.3");
        QTest::newRow("full") << QStringLiteral("kavrilon://open?study=1.2.840.113619.2.55.3&host=pacs.clinic.local&port=11112&aet=ORTHANC")
                              << true << uid << QStringLiteral("pacs.clinic.local") << 11112 << QStringLiteral("ORTHANC");
        // Scheme and host match without regard to case. With no port given, the request gets 104,
        // and an absent host or aet stays empty.
        QTest::newRow("capitals, path ignored") << QStringLiteral("KAVRILON://Open/any/path?study=1.2.3") << true
                                                << QStringLiteral("1.2.3") << QString() << 104 << QString();
        QTest::newRow("port missing, ipv4 host") << QStringLiteral("kavrilon://open?study=1.2.3&host=10.0.0.5") << true
                                                 << QStringLiteral("1.2.3") << QStringLiteral("10.0.0.5") << 104 << QString();
        // An empty port counts as absent and gives 104, unlike port=abc below, which refuses the
        // whole link.
        QTest::newRow("port empty") << QStringLiteral("kavrilon://open?study=1.2.3&port=") << true
                                    << QStringLiteral("1.2.3") << QString() << 104 << QString();
        // %2E decodes to a dot, so the first study value becomes 1.2.3 and the later 9.9 is
        // ignored. The %20 shows that a space inside an aet is allowed.
        QTest::newRow("percent-encoded uid, first occurrence wins")
            << QStringLiteral("kavrilon://open?study=1%2E2%2E3&study=9.9&aet=A%20B") << true << QStringLiteral("1.2.3")
            << QString() << 104 << QStringLiteral("A B");
        // The address is written without brackets; %3A%3A1 decodes to ::1 and is kept in that
        // form.
        QTest::newRow("ipv6 host") << QStringLiteral("kavrilon://open?study=1.2&host=%3A%3A1&port=104") << true
                                   << QStringLiteral("1.2") << QStringLiteral("::1") << 104 << QString();
        QTest::newRow("other host") << QStringLiteral("kavrilon://view?study=1.2.3") << false << QString() << QString() << 0 << QString();
        QTest::newRow("other scheme") << QStringLiteral("https://open?study=1.2.3") << false << QString() << QString() << 0 << QString();
        QTest::newRow("no study") << QStringLiteral("kavrilon://open?host=pacs") << false << QString() << QString() << 0 << QString();
        QTest::newRow("study empty") << QStringLiteral("kavrilon://open?study=") << false << QString() << QString() << 0 << QString();
        // A file path or a switch is an ordinary argument, so it must give no request at all.
        QTest::newRow("plain path") << QStringLiteral("/home/user/CT/IM0001.dcm") << false << QString() << QString() << 0 << QString();
        QTest::newRow("switch") << QStringLiteral("--crash-test") << false << QString() << QString() << 0 << QString();
        // Ports outside 1 to 65535 refuse the link; they are not replaced by the default 104.
        QTest::newRow("port 0") << QStringLiteral("kavrilon://open?study=1.2.3&port=0") << false << QString() << QString() << 0 << QString();
        QTest::newRow("port 70000") << QStringLiteral("kavrilon://open?study=1.2.3&port=70000") << false << QString() << QString() << 0 << QString();
        QTest::newRow("port negative") << QStringLiteral("kavrilon://open?study=1.2.3&port=-5") << false << QString() << QString() << 0 << QString();
        QTest::newRow("port abc") << QStringLiteral("kavrilon://open?study=1.2.3&port=abc") << false << QString() << QString() << 0 << QString();
        // The UID is judged after decoding: %2F has become a slash by then, so encoding a
        // character does not get it past the digits-and-dots rule.
        QTest::newRow("uid with slash") << QStringLiteral("kavrilon://open?study=1.2%2F3") << false << QString() << QString() << 0 << QString();
        QTest::newRow("uid with dot-dot") << QStringLiteral("kavrilon://open?study=..%2F..%2Fetc") << false << QString() << QString() << 0 << QString();
        QTest::newRow("uid with backslash") << QStringLiteral("kavrilon://open?study=1.2%5C3") << false << QString() << QString() << 0 << QString();
        QTest::newRow("uid of 200 digits") << QStringLiteral("kavrilon://open?study=") + QString(200, QLatin1Char('1')) << false
                                           << QString() << QString() << 0 << QString();
        // The value has 17 letters, one more than the 16 characters DICOM allows for an AE title.
        QTest::newRow("aet too long") << QStringLiteral("kavrilon://open?study=1.2&aet=ABCDEFGHIJKLMNOPQ") << false
                                      << QString() << QString() << 0 << QString();
        QTest::newRow("aet with control") << QStringLiteral("kavrilon://open?study=1.2&aet=AB%0ACD") << false << QString()
                                          << QString() << 0 << QString();
        QTest::newRow("host with slash") << QStringLiteral("kavrilon://open?study=1.2&host=evil%2Fpath") << false << QString()
                                         << QString() << 0 << QString();
        // The text before %00 is a valid address by itself, so this row fails if the host is cut
        // at the NUL instead of being judged whole.
        QTest::newRow("host with NUL") << QStringLiteral("kavrilon://open?study=1.2&host=127.0.0.1%00evil.example") << false
                                       << QString() << QString() << 0 << QString();
        // The request holds the normalised address, not the text of the link: 0x7f is 127, and the
        // final 1 fills the remaining three bytes, giving 127.0.0.1.
        QTest::newRow("host in numeric short form")
            << QStringLiteral("kavrilon://open?study=1.2&host=0x7f.1") << true << QStringLiteral("1.2")
            << QStringLiteral("127.0.0.1") << 104 << QString();
        QTest::newRow("host with space") << QStringLiteral("kavrilon://open?study=1.2&host=a%20b") << false << QString()
                                         << QString() << 0 << QString();
    }
    void parsesLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        const std::optional<pacs::OpenStudyRequest> request = kavrilon::parseOpenLink(link);
        // QCOMPARE leaves the function on a mismatch, so the dereferences below are reached only
        // when a request exists.
        QCOMPARE(request.has_value(), accepted);
        if (!accepted)
            return;
        QTEST(request->studyInstanceUid, "study");
        QTEST(request->host, "host");
        QTEST(request->port, "port");
        QTEST(request->aeTitle, "aet");
    }

    // A configured node named by its name: any script, percent-encoded, up to 64 characters, alone
    // (beside an address it is ambiguous), nothing that could hide or reorder text.
    void nodeLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("node");
        // The base ends in node=, so each row appends the encoded name and, where needed, further
        // parameters.
        const QString base = QStringLiteral("kavrilon://open?study=1.2.3&node=");
        QTest::newRow("latin") << base + QStringLiteral("Cloud%20PACS") << true << QStringLiteral("Cloud PACS");
        // The name is percent-encoded UTF-8, two bytes per letter here: twelve encoded bytes
        // decode to six characters.
        QTest::newRow("cyrillic, encoded")
            << base + QStringLiteral("%D0%9E%D0%B1%D0%BB%D0%B0%D0%BA%D0%BE") << true << QStringLiteral("Облако");
        QTest::newRow("cyrillic as typed") << base + QStringLiteral("Облачный архив") << true << QStringLiteral("Облачный архив");
        QTest::newRow("64 characters") << base + QString(64, QLatin1Char('n')) << true << QString(64, QLatin1Char('n'));
        QTest::newRow("65 characters") << base + QString(65, QLatin1Char('n')) << false << QString();
        // An empty node is accepted and leaves nodeName empty, as if the parameter were absent.
        QTest::newRow("empty: none named") << base << true << QString();
        QTest::newRow("with host") << base + QStringLiteral("A&host=10.0.0.5") << false << QString();
        QTest::newRow("with aet") << base + QStringLiteral("A&aet=ORTHANC") << false << QString();
        // A port alone is enough to conflict with a node name, even with no host beside it.
        QTest::newRow("with port") << base + QStringLiteral("A&port=11112") << false << QString();
        QTest::newRow("line feed") << base + QStringLiteral("A%0AB") << false << QString();
        // %E2%80%AE decodes to U+202E, which reverses the display order of the text after it. The
        // next row uses U+2028, a line break outside ASCII, so a check for ASCII control
        // characters alone would miss it.
        QTest::newRow("right-to-left override") << base + QStringLiteral("A%E2%80%AEB") << false << QString();
        QTest::newRow("line separator") << base + QStringLiteral("A%E2%80%A8B") << false << QString();
        QTest::newRow("backslash") << base + QStringLiteral("A%5CB") << false << QString();
    }
    void nodeLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        const std::optional<pacs::OpenStudyRequest> request = kavrilon::parseOpenLink(link);
        QCOMPARE(request.has_value(), accepted);
        if (!accepted)
            return;
        QCOMPARE(request->studyInstanceUid, QStringLiteral("1.2.3"));
        QTEST(request->nodeName, "node");
        // A named node must leave the address fields empty, so the request never carries two
        // targets.
        QVERIFY(request->host.isEmpty() && request->aeTitle.isEmpty());
    }

    void uidRules_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("1.2.840.10008.5.1.4.1.1.2") << true;
        QTest::newRow("single component") << QStringLiteral("7") << true;
        // The prefix "1." takes two characters, so 62 digits make exactly 64, the longest valid
        // UID, and 63 digits in the next row make 65.
        QTest::newRow("64 characters") << QStringLiteral("1.") + QString(62, QLatin1Char('3')) << true;
        QTest::newRow("65 characters") << QStringLiteral("1.") + QString(63, QLatin1Char('3')) << false;
        QTest::newRow("empty") << QString() << false;
        // A dot at either end or two in a row would leave an empty component, which is invalid.
        QTest::newRow("leading dot") << QStringLiteral(".1.2") << false;
        QTest::newRow("trailing dot") << QStringLiteral("1.2.") << false;
        QTest::newRow("double dot") << QStringLiteral("1..2") << false;
        QTest::newRow("letters") << QStringLiteral("1.2.a") << false;
        QTest::newRow("space") << QStringLiteral("1.2 ") << false;
    }
    void uidRules()
    {
        QFETCH(QString, uid);
        // The rule is called directly, so a failure here points to the UID check and not to link
        // parsing.
        QTEST(kavrilon::isDicomUid(uid), "valid");
    }

    // Only the first open link on the command line counts; other arguments are passed over.
    void firstLinkOfTheCommandLine()
    {
        const auto none = runmodes::pendingOpenRequest({QStringLiteral("prog"), QStringLiteral("/tmp/a.dcm"), QStringLiteral("--x")});
        QVERIFY(!none);
        // The first entry would parse as a link by itself, so a result of 9.9 would mean the
        // program slot had been read. The switch is no link and port=0 is refused, which leaves
        // 1.3; a result of 1.4 would mean a later link had replaced an earlier one.
        const auto first = runmodes::pendingOpenRequest(
            {QStringLiteral("kavrilon://open?study=9.9"), QStringLiteral("--crash-test"),
             QStringLiteral("kavrilon://open?study=1.2&port=0"), QStringLiteral("kavrilon://open?study=1.3"),
             QStringLiteral("kavrilon://open?study=1.4")});
        QVERIFY(first);
        QCOMPARE(first->studyInstanceUid, QStringLiteral("1.3")); // the program path is skipped, the broken link too
    }
};

QW_TEST_CLASS(TestOpenLink)
#include "tst_openlink.moc"
