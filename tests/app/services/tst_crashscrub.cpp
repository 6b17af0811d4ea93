/*
 * Pins down which parts of a log or stack line crashreport::scrubPersonalData replaces and which
 * it must leave alone. Each data row pairs a raw line with the exact text expected back, so
 * placeholder rows and look-alike rows run through the same comparison. Account names are among
 * the replaced text and come from the environment, so USER and USERNAME hold known values while
 * the rows run and get their earlier values back at the end.
 */
#include "support/TestMain.h"

#include "services/crashreport.h"

#include <QTest>

class TestCrashScrub : public QObject {
    Q_OBJECT
    QByteArray m_savedUser, m_savedUsername;
private slots:
    // Qt Test calls this once, before the first test. The two variables get different names, one
    // Cyrillic and one Latin, and rows below expect both to be replaced, so neither variable may
    // be ignored when the other is set.
    void initTestCase()
    {
        m_savedUser = qgetenv("USER");
        m_savedUsername = qgetenv("USERNAME");
        qputenv("USERNAME", "радиолог");
        qputenv("USER", "ivanova");
    }
    void cleanupTestCase()
    {
        qputenv("USER", m_savedUser);
        qputenv("USERNAME", m_savedUsername);
    }

    void scrubsLogLines_data()
    {
        // The column names must match the QFETCH names, and each row streams its values in this
        // order: input first, then result.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // Spaces do not end a path: it runs on through "My Documents" to the extension, and the
        // text after ".dcm" stays.
        QTest::newRow("windows path with spaces")
            << R"([10:00:01.000] W: Открыт C:\Users\radiolog\My Documents\scan 01.dcm за 3 мс)"
            << "[10:00:01.000] W: Открыт ‹путь› за 3 мс";
        // The dot in the folder "И.И" must not be taken for the start of an extension; the colon
        // after the real one stays.
        QTest::newRow("windows path, forward slashes, trailing colon")
            << "D:/Исследования/Петров И.И/CT 2.dcm: не читается"
            << "‹путь›: не читается";
        QTest::newRow("unc path") << R"(share \\srv01\dicom\a b\x.dcm ok)" << "share ‹путь› ok";
        QTest::newRow("unix path under any folder")
            << "W: cannot open /opt/pacs data/Иванов Пётр/im 1.dcm now"
            << "W: cannot open ‹путь› now";
        // With no extension to stop at, the closing quote marks the end, although the path holds a
        // space.
        QTest::newRow("quoted path ends at the quote")
            << "файл \"/home/u/Мои снимки/итог\" сохранён" << "файл \"‹путь›\" сохранён";
        QTest::newRow("guillemets") << "папка «/srv/архив пациентов» пуста" << "папка «‹путь›» пуста";
        // The scheme goes with the path, but the full stop closing the sentence stays.
        QTest::newRow("file url") << "open file:///tmp/x y/z.dcm." << "open ‹путь›.";
        QTest::newRow("slash inside words is no path") << "HTTP/1.1 и 3/4 мм/с" << "HTTP/1.1 и 3/4 мм/с";
        // Case is ignored, yet only a whole word counts: the adjective that begins with the same
        // letters is kept.
        QTest::newRow("cyrillic user name, any case")
            << "вошёл Радиолог; радиологический отдел" << "вошёл ‹пользователь›; радиологический отдел";
        QTest::newRow("latin user name as a word only")
            << "IVANOVA logged in, ivanovax not" << "‹пользователь› logged in, ivanovax not";
        QTest::newRow("dicom uid")
            << "series 1.2.840.113619.2.55.3.604688119.969.1268071029.320 loaded"
            << "series ‹UID› loaded";
        // The port survives because it helps diagnosis and identifies nobody; the lone slash
        // between the hosts is not a path.
        QTest::newRow("ipv4 and host with port")
            << "C-ECHO 192.168.10.7 / pacs.clinic.local:104 failed"
            << "C-ECHO ‹адрес› / ‹адрес›:104 failed";
        // The "user@" part disappears together with the host, while scheme, path and query remain.
        QTest::newRow("url host") << "GET https://user@pacs.example.org/wado?x=1"
                                  << "GET https://‹адрес›/wado?x=1";
        QTest::newRow("ipv6") << "peer fe80::1ff:fe23:4567:890a refused" << "peer ‹адрес› refused";
        QTest::newRow("path whose folder is a patient's name")
            << "W: не читается /data/DICOM/IVANOV IVAN PETROVICH/IM 0001.dcm после импорта"
            << "W: не читается ‹путь› после импорта";
        // Neither an extension nor a quote ends this path, so the comma does.
        QTest::newRow("cyrillic folder with spaces, file without extension")
            << "открыт /srv/Исследования/Петров Пётр Иванович/снимок, 3 кадра"
            << "открыт ‹путь›, 3 кадра";
        // Labels stay and only their values go, each with a placeholder of its own kind.
        QTest::newRow("labelled patient data")
            << "C-STORE PN=IVANOV^IVAN ID=P0000 DOB=19700101 принят"
            << "C-STORE PN=‹имя› ID=‹ID› DOB=‹дата рождения› принят";
        QTest::newRow("dicom-form name anywhere")
            << "серия пациента Petrov^Petr^^Dr загружена"
            << "серия пациента ‹имя› загружена";
        QTest::newRow("plain name after a label")
            << "Пациент: Иванов Иван Иванович; серий 3" << "Пациент: ‹имя›; серий 3";
        QTest::newRow("e-mail") << "отправитель ivan.petrov+ct@mail.example.ru ждёт"
                                << "отправитель ‹почта› ждёт";
        // Stack lines are rebuilt rather than masked: the folder goes, the symbol is demangled,
        // and both the offset and the bracketed address are dropped.
        QTest::newRow("stack line keeps module and symbol, not the addresses")
            << "  #03 /home/ivanova/Мои программы/quarnelwick(_ZN6viewer4Pane5paintEv+0x1a) [0x55d2c3a0b1f4]"
            << "  #03 quarnelwick (viewer::Pane::paint())";
        // Parentheses holding just an offset give no symbol, so the module name stands alone.
        QTest::newRow("stack line of a position-independent module")
            << "  #11 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6(+0x2f3a1) [0x7f00aa2f3a1]"
            << "  #11 libQt6Core.so.6";
        QTest::newRow("stack line without a module") << "  #12 [0x7ffd1c2b3a40]" << "  #12 ?";
        // This frame layout is not rebuilt; its address and path are masked in place.
        QTest::newRow("debugger-style frame")
            << "#4  0x00007f3a1b2c4d5e in viewer::Pane::paint() () from /lib/libapp.so"
            << "#4  ‹адрес› in viewer::Pane::paint() () from ‹путь›";
        // The module offset is swallowed with the path, up to the closing parenthesis.
        QTest::newRow("sanitizer-style frame")
            << "    #0 0x55d2c3a0b1f4 in render::Slice::at(int) (/opt/q/quarnelwick+0x1a2b3c)"
            << "    #0 ‹адрес› in render::Slice::at(int) (‹путь›)";
        // A "#3" in the middle of a line does not make it a stack line, so its hex value is
        // ordinary data.
        QTest::newRow("hex outside a stack line stays") << "value 0x1a2b, code #3" << "value 0x1a2b, code #3";
        // Patronymics name a person even without a label: the words of the whole name go.
        QTest::newRow("full name with patronymic")
            << "открыто исследование Иванов Иван Петрович, 3 серии" << "открыто исследование ‹имя›, 3 серии";
        // The capitalised verb before the name is not part of it and must survive.
        QTest::newRow("female patronymic, name first")
            << "Открыта Анна Ивановна Смирнова: 2 серии" << "Открыта ‹имя›: 2 серии";
        QTest::newRow("patronymic in -ична") << "врач Ильинична вышла" << "врач ‹имя› вышла";
        QTest::newRow("patronymic alone") << "«Петрович» в списке" << "«‹имя›» в списке";
        QTest::newRow("capitals") << "ПЕТРОВ ПЁТР ИВАНОВИЧ принят" << "‹имя› принят";
        // Here the patronymic is two words, the second in lower case, and the whole name still
        // becomes one placeholder.
        QTest::newRow("oglu") << "пациент Мамедов Али Гусейн оглы записан" << "пациент ‹имя› записан";
        QTest::newRow("kyzy, hyphenated") << "Алиева Лейла Гусейн-кызы записана" << "‹имя› записана";
        QTest::newRow("latin transliteration") << "loaded PETROV PETR IVANOVICH ok" << "loaded ‹имя› ok";
        // "равна" and "главна" end in the same letters as "Ивановна" but are ordinary words.
        QTest::newRow("words that only end alike stay")
            << "длина равна 5 мм, ширина главна; ковчег" << "длина равна 5 мм, ширина главна; ковчег";
        // Colons in a clock time must not read as IPv6, nor short dotted versions as an IPv4
        // address or a UID.
        QTest::newRow("times and versions stay")
            << "[12:03:04.567] Qt 6.4.2, версия 0.6.4" << "[12:03:04.567] Qt 6.4.2, версия 0.6.4";
    }
    void scrubsLogLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(crashreport::scrubPersonalData(line), expected);
    }

    // A two-letter account name would match ordinary short words throughout a log, so it is left
    // in place.
    void shortUserNameIsKept()
    {
        const QByteArray saved = qgetenv("USER");
        qputenv("USER", "al");
        QCOMPARE(crashreport::scrubPersonalData(QStringLiteral("al and Al")), QStringLiteral("al and Al"));
        qputenv("USER", saved);
    }
};

QW_TEST_CLASS(TestCrashScrub)
#include "tst_crashscrub.moc"
