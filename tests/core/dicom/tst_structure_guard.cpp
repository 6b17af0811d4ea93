#include "dicom/glue/toolkit.h"
#include "support/DicomBytes.h"
#include "support/DicomFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <vector>

namespace {

using testsupport::le16;
using testsupport::le32;
using testsupport::rawDeflate;

QByteArray be16(quint16 v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xFF);
}
QByteArray be32(quint32 v)
{
    return be16(quint16(v >> 16)) + be16(quint16(v & 0xFFFF));
}

constexpr quint32 kUndefined = 0xFFFFFFFFu;
const QByteArray kItemUndefined = le16(0xFFFE) + le16(0xE000) + le32(kUndefined);

// Explicit VR little endian element header with a 4-byte length (OB, SQ, UN, ...).
QByteArray longHeader(quint16 group, quint16 element, const char* vr, quint32 length)
{
    return le16(group) + le16(element) + QByteArray(vr, 2) + QByteArray(2, '\0') + le32(length);
}
QByteArray implicitHeader(quint16 group, quint16 element, quint32 length)
{
    return le16(group) + le16(element) + le32(length);
}
QByteArray shortElement(quint16 group, quint16 element, const char* vr, const QByteArray& value)
{
    return le16(group) + le16(element) + QByteArray(vr, 2) + le16(quint16(value.size())) + value;
}

QByteArray uid(const char* text)
{
    QByteArray v(text);
    if (v.size() % 2)
        v += '\0';
    return v;
}

// Preamble and a file meta group naming the transfer syntax; extra bytes of group length make
// the toolkit read that much of what follows as meta information.
QByteArray fileStart(const char* transferSyntax, qint64 extraGroupLength = 0)
{
    const QByteArray version = longHeader(0x0002, 0x0001, "OB", 2) + QByteArray("\0\1", 2);
    const QByteArray meta = version + shortElement(0x0002, 0x0010, "UI", uid(transferSyntax));
    return QByteArray(128, '\0') + "DICM"
           + shortElement(0x0002, 0x0000, "UL", le32(quint32(meta.size() + extraGroupLength))) + meta;
}

const char* const kExplicitLittle = "1.2.840.10008.1.2.1";
const char* const kImplicitLittle = "1.2.840.10008.1.2";
const char* const kExplicitBig = "1.2.840.10008.1.2.2";
const char* const kDeflated = "1.2.840.10008.1.2.1.99";

// Nesting in explicit VR little endian: a private sequence of undefined length per level.
QByteArray explicitSequences(int depth)
{
    return (longHeader(0x0009, 0x1010, "SQ", kUndefined) + kItemUndefined).repeated(depth);
}
QByteArray closers(int depth)
{
    return (le16(0xFFFE) + le16(0xE00D) + le32(0) + le16(0xFFFE) + le16(0xE0DD) + le32(0)).repeated(depth);
}
// VR UN of undefined length: the toolkit reads its content as implicit VR little endian, where an
// unknown element of undefined length is again such a sequence.
QByteArray unSequences(int depth, bool explicitOuter)
{
    QByteArray first = explicitOuter ? longHeader(0x0009, 0x1010, "UN", kUndefined)
                                     : implicitHeader(0x0009, 0x1010, kUndefined);
    return first + kItemUndefined + (implicitHeader(0x0009, 0x1010, kUndefined) + kItemUndefined).repeated(depth - 1);
}
// A private element the toolkit's private dictionary knows as a sequence, with defined lengths,
// in implicit VR: the nesting hides inside what looks like a plain value without the dictionary.
QByteArray privateDefinedSequences(int depth)
{
    // Each item names the private creator again: the toolkit looks creators up per item.
    const QByteArray creator = implicitHeader(0x0009, 0x0010, 16) + QByteArray("DCMTK_ANONYMIZER");
    QByteArray inner;
    for (int i = 0; i < depth; ++i) {
        const QByteArray item = le16(0xFFFE) + le16(0xE000) + le32(quint32(inner.size())) + inner;
        inner = creator + implicitHeader(0x0009, 0x1000, quint32(item.size())) + item;
    }
    return inner;
}

// Encapsulated Pixel Data (VR as given): an empty offset table, then one fragment that claims
// `claimed` bytes of which `held` follow, then the sequence delimiter.
QByteArray pixelFragments(quint32 claimed, int held, const char* vr = "OB")
{
    return longHeader(0x7FE0, 0x0010, vr, kUndefined) + le16(0xFFFE) + le16(0xE000) + le32(0) + le16(0xFFFE)
           + le16(0xE000) + le32(claimed) + QByteArray(held, '\x5a') + le16(0xFFFE) + le16(0xE0DD) + le32(0);
}
// The fragment of pixelFragments(claimed, kHeld) ends with the data at kHeld + 8 (it takes the
// delimiter in), one byte past it at kHeld + 9.
constexpr int kHeld = 16;

// Deepest sequence nesting of a parsed data set, walked without recursion.
int depthOf(DcmItem* root)
{
    int deepest = 0;
    std::vector<std::pair<DcmItem*, int>> todo{{root, 0}};
    while (!todo.empty()) {
        const auto [item, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (unsigned long i = 0; i < item->card(); ++i) {
            DcmElement* e = item->getElement(i);
            if (e->ident() != EVR_SQ)
                continue;
            auto* sq = static_cast<DcmSequenceOfItems*>(e);
            for (unsigned long k = 0; k < sq->card(); ++k)
                todo.emplace_back(sq->getItem(k), depth + 1);
        }
    }
    return deepest;
}

const QString kOverrunError = QStringLiteral("Файл обрезан или повреждён: значение элемента выходит за конец файла");
const QString kNestingError = QStringLiteral("Вложенность последовательностей в файле глубже %1 уровней")
                                  .arg(dicom::kMaxSequenceDepth);

} // namespace

class StructureGuardTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.filePath(name);
        if (!testsupport::writeBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The toolkit's own parse, with no guard, on the guarded parser's stack; -1 when it fails.
    static int toolkitDepth(const QString& path)
    {
        int depth = -1;
        dicom::onParserStack([&] {
            DcmFileFormat file;
            file.loadFile(dicom::toToolkitPath(path).constData());
            if (file.getDataset() != nullptr)
                depth = depthOf(file.getDataset());
            if (depth > dicom::kMaxSequenceDepth)
                file.clear(); // torn down here: its destructors recurse as deep
        });
        return depth;
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void refusesNestingTheToolkitWouldFollow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const int deep = 20000;
        QTest::newRow("explicit, VR UN of undefined length") << fileStart(kExplicitLittle) + unSequences(deep, true);
        QTest::newRow("implicit, VR UN of undefined length") << fileStart(kImplicitLittle) + unSequences(deep, false);
        QTest::newRow("private sequence of defined length, implicit")
            << fileStart(kImplicitLittle) + privateDefinedSequences(3000);
        // The group length covers the nesting, so the toolkit reads it as meta information in
        // explicit VR, while the named transfer syntax would read it as one implicit value.
        const QByteArray swallowed = explicitSequences(deep);
        QTest::newRow("meta group length longer than the meta group")
            << fileStart(kImplicitLittle, swallowed.size()) + swallowed;
        // A group length of 0 ends the meta group after itself: the transfer syntax element
        // becomes part of the data set, whose encoding the toolkit then guesses (explicit).
        QByteArray shortMeta = fileStart(kImplicitLittle);
        shortMeta.replace(132 + 8, 4, le32(0));
        QTest::newRow("meta group length of zero") << shortMeta + explicitSequences(deep);
        // A VR of non-letters: the toolkit reads it with a 2-byte length and goes on.
        QTest::newRow("VR of non-letters before the nesting")
            << fileStart(kExplicitLittle) + le16(0x0009) + le16(0x0011) + "\x01\x02" + le16(0) + explicitSequences(deep);
        // Pixel Data whose VR says UN is no pixel sequence to the toolkit but a sequence (inside
        // an item, where header reads do not stop at Pixel Data).
        QTest::newRow("Pixel Data as VR UN of undefined length")
            << fileStart(kExplicitLittle) + explicitSequences(1) + longHeader(0x7FE0, 0x0010, "UN", kUndefined)
                   + kItemUndefined
                   + (implicitHeader(0x0009, 0x1010, kUndefined) + kItemUndefined).repeated(deep);
        QByteArray big;
        for (int i = 0; i < deep; ++i)
            big += be16(0x0009) + be16(0x1010) + "SQ" + QByteArray(2, '\0') + be32(kUndefined) + be16(0xFFFE)
                   + be16(0xE000) + be32(kUndefined);
        QTest::newRow("explicit big endian") << fileStart(kExplicitBig) + big;
        QTest::newRow("deflated") << fileStart(kDeflated) + rawDeflate(explicitSequences(deep));
    }

    void refusesNestingTheToolkitWouldFollow()
    {
        // Each of these once overflowed the toolkit's recursive reader: the guard refuses them
        // with the nesting named, for whole loads and header reads alike.
        QFETCH(QByteArray, bytes);
        const QString path = write(QStringLiteral("deep.dcm"), bytes);
        QVERIFY(dicom::exceedsSequenceDepth(path));
        for (const bool untilPixelData : {false, true}) {
            DcmFileFormat file;
            QString why;
            QVERIFY(!dicom::loadFile(file, path, untilPixelData, &why));
            QCOMPARE(why, kNestingError);
        }
        QVERIFY(!dicom::DicomFile::readSummary(path));
    }

    void nestingUpToTheLimitIsRead_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("depth");
        const int limit = dicom::kMaxSequenceDepth;
        QTest::newRow("explicit at the limit")
            << fileStart(kExplicitLittle) << explicitSequences(limit) + closers(limit) << limit;
        QTest::newRow("VR UN at the limit")
            << fileStart(kExplicitLittle) << unSequences(limit, true) + closers(limit) << limit;
        QTest::newRow("private defined at the limit")
            << fileStart(kImplicitLittle) << privateDefinedSequences(limit) << limit;
        QTest::newRow("explicit one beyond") << fileStart(kExplicitLittle) << explicitSequences(limit + 1) << limit + 1;
        QTest::newRow("VR UN one beyond") << fileStart(kExplicitLittle) << unSequences(limit + 1, true) << limit + 1;
    }

    void nestingUpToTheLimitIsRead()
    {
        // The guard and the parser count alike: the file at the limit is read and nests exactly
        // that deep, one level more is refused.
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, body);
        QFETCH(int, depth);
        const QString path = write(QStringLiteral("limit.dcm"), prefix + body);
        DcmFileFormat file;
        QString why;
        const bool read = dicom::loadFile(file, path, false, &why);
        if (depth > dicom::kMaxSequenceDepth) {
            QVERIFY(!read);
            QCOMPARE(why, kNestingError);
        } else {
            QVERIFY2(read, qPrintable(why));
            QCOMPARE(depthOf(file.getDataset()), depth);
        }
    }

    void guardAndToolkitAgreeOnMutatedFiles()
    {
        // Differential run: mutants of real files and of nested ones. Every mutant is refused by
        // the guard, or the toolkit's unguarded parse of it stays within the nesting limit.
        QList<QByteArray> seeds;
        for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                 "image_dfl.dcm", "JPEG2000.dcm", "rtplan.dcm"}) {
            QFile f(testsupport::pydicomTestFile(QString::fromLatin1(name)));
            QVERIFY2(f.open(QIODevice::ReadOnly), name);
            seeds << f.readAll();
        }
        const int limit = dicom::kMaxSequenceDepth;
        seeds << fileStart(kExplicitLittle) + explicitSequences(limit - 5)
              << fileStart(kExplicitLittle) + unSequences(limit - 5, true)
              << fileStart(kImplicitLittle) + unSequences(limit - 5, false)
              << fileStart(kImplicitLittle) + privateDefinedSequences(limit - 5)
              << fileStart(kDeflated) + rawDeflate(explicitSequences(limit - 5));

        QRandomGenerator random(20261214);
        const QByteArray vrs[] = {"UN", "SQ", "OB", "\x01\x02", "ZZ"};
        const QByteArray lengths[] = {le32(kUndefined), le32(0), le32(8), le32(0x7FFFFFF0)};
        int refused = 0, parsed = 0;
        for (int n = 0; n < 480; ++n) {
            QByteArray bytes = seeds[n % seeds.size()];
            const int edits = 1 + int(random.bounded(4));
            for (int k = 0; k < edits && bytes.size() > 16; ++k) {
                const int at = int(random.bounded(bytes.size() - 8));
                switch (random.bounded(7)) {
                case 0: bytes[at] = char(random.bounded(256)); break;
                case 1: bytes.replace(at, 2, vrs[random.bounded(5)]); break;
                case 2: bytes.replace(at, 4, lengths[random.bounded(4)]); break;
                case 3: { // repeat a stretch: nesting openers multiply
                    const int len = 8 + int(random.bounded(std::min<qsizetype>(64, bytes.size() - at - 1)));
                    bytes.insert(at, bytes.mid(at, len).repeated(1 + int(random.bounded(400))));
                    break;
                }
                case 4: bytes.insert(at, (k % 2 ? unSequences(300, false) : explicitSequences(300))); break;
                case 5: { // nesting around the limit where the data set goes on
                    const int depth = 150 + int(random.bounded(120));
                    bytes += random.bounded(2) ? unSequences(depth, random.bounded(2)) : explicitSequences(depth);
                    break;
                }
                default: bytes.truncate(at + 8); break;
                }
            }
            const QString path = write(QStringLiteral("mutant.dcm"), bytes);
            if (dicom::exceedsSequenceDepth(path)) {
                ++refused;
                continue;
            }
            const int depth = toolkitDepth(path);
            if (depth > limit)
                QFAIL(qPrintable(QStringLiteral("mutant %1 nests %2 levels past the guard; base64: %3")
                                     .arg(n)
                                     .arg(depth)
                                     .arg(QString::fromLatin1(bytes.left(4096).toBase64()))));
            parsed += depth >= 0;
        }
        // Both sides of the comparison were exercised.
        qInfo("mutants refused %d, parsed %d", refused, parsed);
        QVERIFY(refused > 20);
        QVERIFY(parsed > 20);
    }

    void fragmentPastTheEndIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        // In a deflated stream the toolkit cannot tell how much is left: it reserves a fragment's
        // claimed length (4 GiB here, from a file of about 230 bytes) before it finds the data short.
        QTest::newRow("deflated, fragment claiming 4 GiB")
            << fileStart(kDeflated) + rawDeflate(pixelFragments(0xFFFFFFF0u, kHeld)) << true;
        QTest::newRow("deflated, Pixel Data in an item")
            << fileStart(kDeflated) + rawDeflate(explicitSequences(1) + pixelFragments(0xFFFFFFF0u, kHeld)) << true;
        QTest::newRow("deflated, Pixel Data as VR OX")
            << fileStart(kDeflated) + rawDeflate(pixelFragments(0xFFFFFFF0u, kHeld, "OX")) << true;
        QTest::newRow("deflated, one byte past the end")
            << fileStart(kDeflated) + rawDeflate(pixelFragments(kHeld + 9, kHeld)) << true;
        QTest::newRow("deflated, to the end") << fileStart(kDeflated) + rawDeflate(pixelFragments(kHeld, kHeld))
                                              << false;
        QTest::newRow("explicit, one byte past the end")
            << fileStart(kExplicitLittle) + pixelFragments(kHeld + 9, kHeld) << true;
    }

    void fragmentPastTheEndIsRefused()
    {
        // The guard's promise: no value, pixel fragments included, runs past the end of the data.
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        const QString path = write(QStringLiteral("fragment.dcm"), bytes);
        DcmFileFormat file;
        QString why;
        const bool read = dicom::loadFile(file, path, false, &why);
        if (refused) {
            QVERIFY(!read);
            QCOMPARE(why, kOverrunError);
        } else {
            QVERIFY2(read, qPrintable(why));
            DcmElement* pixels = nullptr;
            QVERIFY(file.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        }
    }

    // An element longer than the rest of its item: the toolkit stops at the item's end, but when
    // the claimed value also runs past the end of the file it reserves all of it first (4 GiB
    // from a DICOMDIR record of a few bytes).
    void elementLongerThanItsItem_data()
    {
        QTest::addColumn<quint32>("claimed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("past the item and the file") << 0xFFFF0002u << true;
        QTest::newRow("past the item, within the file") << 24u << false;
    }

    void elementLongerThanItsItem()
    {
        QFETCH(quint32, claimed);
        QFETCH(bool, refused);
        // A sequence of defined length with one item of 12 bytes whose one element claims more.
        const QByteArray inner = le16(0x0004) + le16(0x1410) + "US" + le16(quint16(claimed & 0xFFFF))
                                 + QByteArray(4, '\0');
        QByteArray item = le16(0xFFFE) + le16(0xE000) + le32(quint32(inner.size())) + inner;
        if (claimed > 0xFFFF) {
            // The same element with a long length (VR UN) so that it can claim gigabytes.
            const QByteArray wide = le16(0x0004) + le16(0x1410) + "UN" + QByteArray(2, '\0') + le32(claimed);
            item = le16(0xFFFE) + le16(0xE000) + le32(quint32(wide.size())) + wide;
        }
        const QByteArray data = longHeader(0x0004, 0x1220, "SQ", quint32(item.size())) + item
                                + shortElement(0x0010, 0x0010, "PN", QByteArray("DOE^JOHN")) + QByteArray(64, ' ');
        const QString path = write(QStringLiteral("item.dcm"), fileStart(kExplicitLittle) + data);
        DcmFileFormat file;
        QString why;
        const bool read = dicom::loadFile(file, path, false, &why);
        if (refused) {
            QVERIFY(!read);
            QCOMPARE(why, kOverrunError);
        } else {
            QVERIFY2(why != kOverrunError, qPrintable(why));
        }
    }

    void metaElementOfUndefinedLengthIsRefused_data()
    {
        QTest::addColumn<QByteArray>("base64");
        // Found by fuzzing: files without a preamble whose meta group length claims all ones. The
        // toolkit gives up on the meta group, reads on from a place of its own choosing and
        // reserves gigabytes for a value it then finds short.
        QTest::newRow("group length only")
            << QByteArray("AgAAAP/////////////f////////////////////////////////////////////////ra2tra2tra2tra2tra2tra2tra2t"
                          "ra2tra2tra2tra2tra2tra2tra2tra2tra2tra2trf///////////////////////0RTAAAAxwBAVU4A");
        QTest::newRow("group length and a later meta element")
            << QByteArray("AgAAAP////////8AAP///////////////////////f//////////////////////////////////////////////////"
                          "//////////9EUwAAAMcAQP//////////////////AgD/////////////1/////////////8u//////////////////"
                          "//ADsAAMcAwAD/////RFMAAADHAEBVTlVOAA==");
    }

    // Found by fuzzing: a meta group whose length reaches past a sequence and a stray item
    // delimiter after it. The toolkit reads the sequence whole, passes the delimiter as an element
    // of no length and starts the data set after it, where a value claims 4 GiB.
    void metaGroupPastAStrayDelimiterIsFollowed()
    {
        const QByteArray version = longHeader(0x0002, 0x0001, "OB", 2) + QByteArray("\0\1", 2);
        const QByteArray sequence = le16(0x0040) + le16(0xA170) + "SQ" + QByteArray(2, '\0') + le32(0xFFFFFFFFu)
                                    + le16(0xFFFE) + le16(0xE000) + le32(0xFFFFFFFFu)
                                    + shortElement(0x0008, 0x0100, "SH", "121322") + le16(0xFFFE) + le16(0xE00D)
                                    + le32(0) + le16(0xFFFE) + le16(0xE0DD) + le32(0);
        const QByteArray stray = le16(0xFFFE) + le16(0xE00D) + le32(0x51530000u);
        const QByteArray huge = le16(0x0000) + le16(0xFFFF) + le32(0xFFFEFFFFu) + QByteArray(64, '\x20');
        const QByteArray bytes = QByteArray(128, '\0') + "DICM"
                                 + shortElement(0x0002, 0x0000, "UL",
                                                le32(quint32(version.size() + sequence.size() + stray.size() + 20)))
                                 + version
                                 + sequence + stray + huge;
        const QString path = write(QStringLiteral("stray.dcm"), bytes);
        DcmFileFormat file;
        QString why;
        QVERIFY(!dicom::loadFile(file, path, false, &why));
        QCOMPARE(why, kOverrunError);
    }

    void metaElementOfUndefinedLengthIsRefused()
    {
        QFETCH(QByteArray, base64);
        const QString path = write(QStringLiteral("meta.dcm"), QByteArray::fromBase64(base64));
        DcmFileFormat file;
        QString why;
        QVERIFY(!dicom::loadFile(file, path, false, &why));
        QCOMPARE(why, kOverrunError);
    }

    void bufferFragmentPastTheEndIsRefused_data()
    {
        QTest::addColumn<QString>("syntax");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        // A buffer from a peer: the toolkit reserves the claimed length here too, in any encoding.
        const QString explicitLittle = QString::fromLatin1(kExplicitLittle);
        const QString deflated = QString::fromLatin1(kDeflated);
        QTest::newRow("explicit, 4 GiB") << explicitLittle << pixelFragments(0xFFFFFFF0u, kHeld) << true;
        QTest::newRow("explicit, one past") << explicitLittle << pixelFragments(kHeld + 9, kHeld) << true;
        QTest::newRow("explicit, to the end") << explicitLittle << pixelFragments(kHeld, kHeld) << false;
        QTest::newRow("deflated, 4 GiB") << deflated << rawDeflate(pixelFragments(0xFFFFFFF0u, kHeld)) << true;
        QTest::newRow("deflated, to the end") << deflated << rawDeflate(pixelFragments(kHeld, kHeld)) << false;
    }

    void bufferFragmentPastTheEndIsRefused()
    {
        QFETCH(QString, syntax);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        QString why;
        QCOMPARE(dicom::checkDataSet(bytes.constData(), size_t(bytes.size()), syntax, &why), !refused);
        DcmDataset dataset;
        const bool read = dicom::readDataSet(dataset, bytes, syntax, &why);
        if (refused) {
            QVERIFY(!read);
            QCOMPARE(why, kOverrunError);
        } else {
            QVERIFY2(read, qPrintable(why));
        }
    }

    void privateValueThatOpensLikeASequence_data()
    {
        QTest::addColumn<bool>("delimited");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("refused");
        // In implicit VR a private value that opens with an item may be a sequence the toolkit
        // knows or a value it reads whole; this toolkit knows no such sequence and reads it whole,
        // then goes on to what follows. As a sequence, the value either breaks off after its first
        // item, or ends early with a delimiter followed by an element that covers all that follows.
        const QByteArray huge = implicitHeader(0x0011, 0x1011, 0xFFFFFFF0u) + QByteArray(16, 'x');
        const QByteArray past = implicitHeader(0x0011, 0x1011, 17) + QByteArray(16, 'x');
        const QByteArray whole = implicitHeader(0x0011, 0x1011, 16) + QByteArray(16, 'x');
        for (const bool delimited : {false, true}) {
            const char* how = delimited ? "ends early" : "breaks off";
            QTest::addRow("%s, an element claiming 4 GiB follows", how) << delimited << huge << true;
            QTest::addRow("%s, one byte past", how) << delimited << past << true;
            QTest::addRow("%s, to the end", how) << delimited << whole << false;
        }
    }

    void privateValueThatOpensLikeASequence()
    {
        QFETCH(bool, delimited);
        QFETCH(QByteArray, tail);
        QFETCH(bool, refused);
        const QByteArray item = le16(0xFFFE) + le16(0xE000) + le32(0);
        const QByteArray opensLikeOne = delimited ? item + le16(0xFFFE) + le16(0xE0DD) + le32(0)
                                                        + implicitHeader(0x0008, 0x0070, quint32(tail.size()))
                                                  : item + implicitHeader(0x0008, 0x0008, 0);
        const QByteArray body = implicitHeader(0x0009, 0x1001, quint32(opensLikeOne.size())) + opensLikeOne + tail;
        const QString syntax = QString::fromLatin1(kImplicitLittle);
        QString why;
        DcmDataset dataset;
        const bool read = dicom::readDataSet(dataset, body, syntax, &why);
        DcmFileFormat file;
        QString fileWhy;
        const bool loaded = dicom::loadFile(file, write(QStringLiteral("private.dcm"), fileStart(kImplicitLittle) + body),
                                            false, &fileWhy);
        if (refused) {
            QVERIFY(!read);
            QCOMPARE(why, kOverrunError);
            QVERIFY(!loaded);
            QCOMPARE(fileWhy, kOverrunError);
        } else {
            QVERIFY2(read, qPrintable(why));
            QVERIFY2(loaded, qPrintable(fileWhy));
            QVERIFY(file.getDataset()->tagExists(DcmTagKey(0x0011, 0x1011)));
        }
    }

    void transferSyntaxOfAnotherVr_data()
    {
        QTest::addColumn<QByteArray>("vr");
        QTest::addColumn<bool>("refused");
        QTest::newRow("TM") << QByteArray("TM") << true;
        QTest::newRow("UI") << QByteArray("UI") << false;
    }

    void transferSyntaxOfAnotherVr()
    {
        // The toolkit ignores a Transfer Syntax UID of any VR but UI and guesses the encoding from
        // the data. Here the data is one stored deflate block of a sound data set; read as implicit
        // VR instead, its block header and first bytes make an element claiming nearly 4 GiB.
        QFETCH(QByteArray, vr);
        QFETCH(bool, refused);
        QByteArray bytes = fileStart(kDeflated);
        bytes.replace(bytes.indexOf(QByteArray("UI")), 2, vr);
        const QByteArray sound = le16(0x0009) + le16(0x10F0) + "LO" + le16(4) + "ABCD";
        bytes += QByteArray(1, '\x01') + le16(quint16(sound.size())) + le16(quint16(~sound.size())) + sound;
        const QString path = write(QStringLiteral("syntax.dcm"), bytes);
        DcmFileFormat file;
        QString why;
        const bool read = dicom::loadFile(file, path, false, &why);
        if (refused) {
            QVERIFY(!read);
            QCOMPARE(why, kOverrunError);
        } else {
            QVERIFY2(read, qPrintable(why));
            QVERIFY(file.getDataset()->tagExists(DcmTagKey(0x0009, 0x10F0)));
        }
    }

    void deflatedDataSetIsInflatedWithACap()
    {
        // Zeros inflate a thousandfold: the guard stops at its cap while reading, instead of
        // handing the toolkit more than a gigabyte.
        QByteArray header = longHeader(0x0009, 0x1010, "OB", 0x48000000u);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bomb.dcm"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileStart(kDeflated));
        z_stream zs{};
        QCOMPARE(deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const QByteArray zeros(1 << 20, '\0');
        std::vector<char> out(1 << 20);
        auto pump = [&](const QByteArray& in, int flush) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
            zs.avail_in = uInt(in.size());
            do {
                zs.next_out = reinterpret_cast<Bytef*>(out.data());
                zs.avail_out = uInt(out.size());
                deflate(&zs, flush);
                f.write(out.data(), qint64(out.size() - zs.avail_out));
            } while (zs.avail_out == 0);
        };
        pump(header, Z_NO_FLUSH);
        for (int i = 0; i < 0x480; ++i)
            pump(zeros, i + 1 == 0x480 ? Z_FINISH : Z_NO_FLUSH);
        deflateEnd(&zs);
        f.close();
        QVERIFY(f.size() < 8 << 20);

        DcmFileFormat file;
        QString why;
        QVERIFY(!dicom::loadFile(file, path, false, &why));
        QCOMPARE(why, QStringLiteral("Сжатый набор данных после распаковки больше 1024 МБ или в 256 раз больше файла"));
    }

    // Elements that repeat or go back are dropped by the toolkit one by one with a warning: a
    // small deflated file of zeros (one repeated element every 8 bytes, 16 MB of them) cost
    // minutes on every read. A few such elements, as sloppy writers leave, still read.
    void repeatedElementsAreRefusedBeforeTheToolkit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        const QByteArray sound = shortElement(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
                                 + shortElement(0x0008, 0x0018, "UI", uid("1.2.3.4"));
        QByteArray fewBack = sound;
        for (int i = 0; i < 8; ++i)
            fewBack += shortElement(0x0008, 0x0010, "SH", QByteArray("RECOG "));
        QTest::newRow("deflated zeros") << fileStart(kDeflated) + rawDeflate(QByteArray(16 << 20, '\0')) << true;
        QTest::newRow("explicit, repeated element")
            << fileStart(kExplicitLittle) + sound + shortElement(0x0010, 0x0010, "PN", "AB^C").repeated(4000) << true;
        QTest::newRow("deflated, a few back") << fileStart(kDeflated) + rawDeflate(fewBack) << false;
        QTest::newRow("explicit, a few back") << fileStart(kExplicitLittle) + fewBack << false;
    }
    void repeatedElementsAreRefusedBeforeTheToolkit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("repeated.dcm"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        DcmFileFormat file;
        QString why;
        QCOMPARE(!dicom::loadFile(file, path, false, &why), refused);
        if (refused)
            QCOMPARE(why, QStringLiteral("Файл повреждён: больше 256 элементов повторяются или идут не по порядку"));
        else
            QVERIFY2(file.getDataset()->tagExists(DCM_SOPInstanceUID), qPrintable(why));
    }

    void dataSetBuffersGoThroughTheGuard_data()
    {
        QTest::addColumn<QString>("syntax");
        QTest::addColumn<QByteArray>("deep");
        QTest::newRow("implicit") << QString::fromLatin1(kImplicitLittle) << unSequences(20000, false);
        QTest::newRow("explicit") << QString::fromLatin1(kExplicitLittle) << unSequences(20000, true);
    }

    void dataSetBuffersGoThroughTheGuard()
    {
        // A data set as a peer sends it: a sound one parses, a deeply nested one is refused
        // before the toolkit sees it.
        QFETCH(QString, syntax);
        QFETCH(QByteArray, deep);
        const E_TransferSyntax xfer = syntax == QLatin1String(kImplicitLittle) ? EXS_LittleEndianImplicit
                                                                               : EXS_LittleEndianExplicit;
        fixtures::SeriesPlan plan;
        plan.patientName = QStringLiteral("BUFFER^CASE");
        const QString source = fixtures::writeSingle(tmp.filePath(QStringLiteral("source.dcm")), plan);
        DcmFileFormat file;
        QVERIFY(dicom::loadFile(file, source, false));
        DcmDataset* ds = file.getDataset();
        std::vector<char> buffer(1 << 20);
        DcmOutputBufferStream out(buffer.data(), offile_off_t(buffer.size()));
        ds->transferInit();
        QVERIFY(ds->write(out, xfer, EET_ExplicitLength, nullptr).good());
        ds->transferEnd();
        void* written = nullptr;
        offile_off_t length = 0;
        out.flushBuffer(written, length);
        const QByteArray sound(static_cast<const char*>(written), qsizetype(length));

        DcmDataset parsed;
        QString why;
        QVERIFY2(dicom::readDataSet(parsed, sound, syntax, &why), qPrintable(why));
        OFString name;
        QVERIFY(parsed.findAndGetOFString(DCM_PatientName, name).good());
        QCOMPARE(QString::fromLatin1(name.c_str()), plan.patientName);

        QVERIFY(!dicom::checkDataSet(deep.constData(), size_t(deep.size()), syntax, &why));
        QCOMPARE(why, kNestingError);
        DcmDataset refused;
        QVERIFY(!dicom::readDataSet(refused, sound + deep, syntax, &why));
        QCOMPARE(why, kNestingError);
    }
};

QW_TEST_CLASS(StructureGuardTest)
#include "tst_structure_guard.moc"
