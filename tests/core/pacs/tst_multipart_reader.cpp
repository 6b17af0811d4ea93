/*
 * Checks the reader that splits a multipart/related answer into one file per part. Each data row
 * gives a content type, the raw answer, the limits, and either the parts expected or a fragment of
 * the error. The test feeds the answer in pieces, calls finish() if every feed() succeeded, then
 * compares the reader's list, the parts reported to the handler and the files on disk. A separate
 * test destroys a reader in mid-answer and expects an empty folder.
 */
#include "support/TestMain.h"

#include "pacs/internal/MultipartReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using pacs::internal::MultipartLimits;
using pacs::internal::MultipartPart;
using pacs::internal::MultipartReader;

namespace {

const QString kDicomType = QStringLiteral("multipart/related; type=\"application/dicom\"; boundary=b0undary");

// What a row expects of one part: its exact bytes, and its content type, empty when the part has
// no such header.
struct Part {
    QByteArray body;
    QString type;
};

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files);
}

} // namespace

// Qt Test keeps column values in QVariant, so both types must be declared as metatypes before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(MultipartLimits)
Q_DECLARE_METATYPE(QList<Part>)

class MultipartReaderTest : public QObject {
    Q_OBJECT

private slots:
    // Every answer is fed whole, in 7-byte chunks and one byte at a time, so that a delimiter or a
    // header line split anywhere is met.
    void answers_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<MultipartLimits>("limits");
        QTest::addColumn<QList<Part>>("parts");
        QTest::addColumn<QString>("error"); // a fragment of the error text; empty: the answer is good

        const QString dicom = QStringLiteral("application/dicom");
        const MultipartLimits defaults;
        // Near misses of the delimiter: a line with its last letter missing, then a full
        // "--b0undary" after a lone CR, which does not start a line. The length is explicit
        // because the first byte is a NUL, at which a plain C string would end; it must be
        // corrected whenever the bytes change.
        QByteArray binary("\0\x01\r\n-\n--b0undar\r--b0undary", 26);

        // Header names match in any letter case and need no space after the colon. Whatever
        // follows the close delimiter is ignored, even text that looks like another part.
        QTest::newRow("two parts, preamble and epilogue")
            << kDicomType
            << QByteArray("preamble\r\n--b0undary\r\nContent-Type: application/dicom\r\nContent-Length: 5\r\n\r\n"
                          "first\r\n--b0undary\r\ncontent-type:application/dicom\r\n\r\nsecond\r\n"
                          "--b0undary--\r\nepilogue\r\n--b0undary\r\n\r\nignored\r\n")
            << defaults << QList<Part>{{"first", dicom}, {"second", dicom}} << QString();
        // The quoted boundary contains a space, a colon and an equals sign, and blanks may follow
        // the delimiter on its line. The folded header is joined with one space, giving
        // "application/dicom; transfer-syntax=...".
        QTest::newRow("quoted boundary, bare line feeds, no preamble")
            << QStringLiteral("Multipart/Related; boundary=\"a b:c=d\"; type=application/dicom")
            << QByteArray("--a b:c=d  \nContent-Type: application/dicom;\n transfer-syntax=1.2.840.10008.1.2.1\n\n"
                          "x\n--a b:c=d--")
            << defaults << QList<Part>{{"x", dicom + "; transfer-syntax=1.2.840.10008.1.2.1"}} << QString();
        // The line break before a delimiter belongs to the delimiter and only that one is removed:
        // the body followed by CR CR LF keeps its first CR. The second part has its delimiter
        // right after the blank line and is still reported, with zero bytes.
        QTest::newRow("binary body, empty part, no part headers")
            << kDicomType
            << QByteArray("--b0undary\r\n\r\n") + binary + QByteArray("\r\r\n--b0undary\r\nContent-Type: a/b\r\n\r\n"
                                                                      "\r\n--b0undary--")
            << defaults << QList<Part>{{binary + "\r", QString()}, {QByteArray(), QStringLiteral("a/b")}} << QString();

        QTest::newRow("no boundary in the type") << QStringLiteral("multipart/related; type=\"application/dicom\"")
                                                 << QByteArray("--b0undary\r\n\r\nx\r\n--b0undary--") << defaults
                                                 << QList<Part>() << QStringLiteral("нет границы частей");
        // A boundary is given, but the type is not multipart, so it gets the same error as a
        // missing boundary.
        QTest::newRow("not multipart") << QStringLiteral("application/dicom; boundary=b0undary")
                                       << QByteArray("--b0undary\r\n\r\nx\r\n--b0undary--") << defaults << QList<Part>()
                                       << QStringLiteral("нет границы частей");
        QTest::newRow("no delimiter in the answer") << kDicomType << QByteArray("<html>Service unavailable</html>")
                                                    << defaults << QList<Part>()
                                                    << QStringLiteral("нет разделителя частей");
        // Part numbers in the errors start from 1. The first part is complete here, yet the whole
        // answer fails and its file must go too.
        QTest::newRow("last part truncated")
            << kDicomType << QByteArray("--b0undary\r\n\r\nfirst\r\n--b0undary\r\n\r\nsecond, cut") << defaults
            << QList<Part>() << QStringLiteral("оборвался посреди части 2");
        QTest::newRow("truncated in part headers")
            << kDicomType << QByteArray("--b0undary\r\n\r\nfirst\r\n--b0undary\r\nContent-Ty") << defaults
            << QList<Part>() << QStringLiteral("оборвался в заголовках части 2");
        // The answer ends right after a delimiter line, with no byte of a next part, so the error
        // names the missing close delimiter and not cut headers.
        QTest::newRow("no close delimiter") << kDicomType << QByteArray("--b0undary\r\n\r\nfirst\r\n--b0undary\r\n")
                                            << defaults << QList<Part>()
                                            << QStringLiteral("нет завершающего разделителя");
        QTest::newRow("delimiter followed by junk") << kDicomType << QByteArray("--b0undary\r\n\r\nx\r\n--b0undaryX\r\n")
                                                    << defaults << QList<Part>()
                                                    << QStringLiteral("неверный разделитель после части 1");
        QTest::newRow("header line without a name") << kDicomType
                                                    << QByteArray("--b0undary\r\nnot a header\r\n\r\nx\r\n--b0undary--")
                                                    << defaults << QList<Part>()
                                                    << QStringLiteral("неверный заголовок части 1");

        // Small enough for short rows to cross one limit at a time. When changing a number, check
        // that each row still breaks the limit named in its error and not another one first.
        MultipartLimits small;
        small.maxHeaderBytes = 40;
        small.maxPartBytes = 8;
        small.maxParts = 2;
        small.maxTotalBytes = 200;
        // Limits are inclusive: a body of exactly 8 bytes and exactly 2 parts pass. The header
        // line is 31 characters, under the 40 allowed, and the whole answer is 85 bytes of 200.
        QTest::newRow("within every limit")
            << kDicomType
            << QByteArray("--b0undary\r\nContent-Type: application/dicom\r\n\r\n12345678\r\n--b0undary\r\n\r\n"
                          "\r\n--b0undary--")
            << small << QList<Part>{{"12345678", dicom}, {QByteArray(), QString()}} << QString();
        // The longer header line has 45 characters, so it alone exceeds 40.
        QTest::newRow("part headers too long")
            << kDicomType << QByteArray("--b0undary\r\nContent-Type: application/dicom; x=0123456789\r\n\r\n1\r\n--b0undary--")
            << small << QList<Part>() << QStringLiteral("заголовки части 1 длиннее 40 байт");
        // The 60 bytes contain no line end: the limit must apply to an unfinished line as well,
        // not only once the line is complete.
        QTest::newRow("endless header line") << kDicomType << QByteArray("--b0undary\r\n") + QByteArray(60, 'h')
                                             << small << QList<Part>()
                                             << QStringLiteral("заголовки части 1 длиннее 40 байт");
        QTest::newRow("part too large") << kDicomType << QByteArray("--b0undary\r\n\r\n1\r\n--b0undary\r\n\r\n123456789\r\n--b0undary--")
                                        << small << QList<Part>() << QStringLiteral("часть 2 больше предела в 8 байт");
        // The answer is 164 bytes in all, below the total of 200, so it is the part limit that
        // must stop it, without any delimiter to end the part.
        QTest::newRow("endless part") << kDicomType << QByteArray("--b0undary\r\n\r\n") + QByteArray(150, 'p') << small
                                      << QList<Part>() << QStringLiteral("часть 1 больше предела в 8 байт");
        QTest::newRow("too many parts")
            << kDicomType << QByteArray("--b0undary\r\n\r\n1\r\n--b0undary\r\n\r\n2\r\n--b0undary\r\n\r\n3\r\n--b0undary--")
            << small << QList<Part>() << QStringLiteral("больше 2 частей");
        // The preamble counts towards the total: 9 + 200 bytes make 209, over the limit of 200,
        // before any part has begun.
        QTest::newRow("answer too large") << kDicomType << QByteArray("preamble ") + QByteArray(200, ' ') << small
                                          << QList<Part>() << QStringLiteral("ответ больше предела в 200 байт");
    }

    void answers()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, answer);
        QFETCH(MultipartLimits, limits);
        QFETCH(QList<Part>, parts);
        QFETCH(QString, error);

        // A delimiter here is at least 10 bytes long, so 7-byte chunks always split it. Each chunk
        // size gets a fresh folder and reader, which keeps the file counts independent.
        for (const qsizetype chunk : {answer.size(), qsizetype(7), qsizetype(1)}) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            MultipartReader reader(contentType, dir.path(), limits);
            QList<MultipartPart> reported;
            reader.setPartHandler([&](const MultipartPart& p) {
                // A reported part is complete on disk.
                QFile f(p.path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.size(), p.size);
                // Collected to check later that the handler was told of the same parts, in the
                // same order, as parts() lists.
                reported << p;
            });
            bool fed = true;
            for (qsizetype at = 0; at < answer.size() && fed; at += chunk)
                fed = reader.feed(answer.mid(at, chunk));
            // finish() is skipped once feed() has refused a chunk. It is still needed after a good
            // feed, since only the end of input shows that an answer was cut short.
            const bool ok = fed && reader.finish();
            if (!error.isEmpty()) {
                QVERIFY2(!ok, qPrintable(QStringLiteral("chunk %1").arg(chunk)));
                // The reader is still alive when the folder is checked below, so the files must be
                // removed by the failure itself and not by the destructor.
                QVERIFY2(reader.error().contains(error), qPrintable(reader.error()));
                // A failed answer leaves nothing behind.
                QCOMPARE(filesIn(dir.path()), QStringList());
                continue;
            }
            QVERIFY2(ok, qPrintable(QStringLiteral("chunk %1: %2").arg(chunk).arg(reader.error())));
            QCOMPARE(reader.parts().size(), parts.size());
            QCOMPARE(reported.size(), parts.size());
            for (int i = 0; i < parts.size(); ++i) {
                const MultipartPart& got = reader.parts().at(i);
                QCOMPARE(got.path, reported.at(i).path);
                QFile f(got.path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), parts.at(i).body);
                QCOMPARE(got.size, qint64(parts.at(i).body.size()));
                QCOMPARE(got.contentType, parts.at(i).type);
            }
            // One file for each part and nothing else: no working file may remain after a good
            // answer.
            QCOMPARE(filesIn(dir.path()).size(), parts.size());
        }
    }

    // A retrieve cancelled halfway drops the reader: the parts it wrote go with it.
    void abandonedAnswerLeavesNoFiles()
    {
        QTemporaryDir dir;
        {
            MultipartReader reader(kDicomType, dir.path());
            QVERIFY(reader.feed(QByteArray("--b0undary\r\n\r\nfirst\r\n--b0undary\r\n\r\nsecond, to be continued")));
            // Only the first part counts: the second has no delimiter after it yet and may still
            // grow.
            QCOMPARE(reader.parts().size(), 1);
            // Shows that there were files to remove; otherwise the empty folder after the scope
            // would prove nothing. The reader is destroyed there without finish() having been
            // called.
            QVERIFY(!filesIn(dir.path()).isEmpty());
        }
        QCOMPARE(filesIn(dir.path()), QStringList());
    }
};

QW_TEST_CLASS(MultipartReaderTest)
#include "tst_multipart_reader.moc"
