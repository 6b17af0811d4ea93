// The toolkit's log goes through our category, bounded per parse: a crafted file cannot flood the
// log, and a real error still shows once.

#include "support/DicomBytes.h"
#include "dicom/glue/toolkit.h"
#include "support/DicomFixtures.h"
#include "support/TestMain.h"

#include "dicom/DicomFile.h"
#include "dicom/dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

const char* const kCategory = "quarnelwick.dicom.toolkit";

QStringList captured;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category != nullptr && qstrcmp(context.category, kCategory) == 0)
        captured << text;
    else if (previousHandler)
        previousHandler(type, context, text);
}

// Lines the toolkit's log wrote while run ran: messages of our category plus whatever reached
// stderr directly.
QStringList toolkitLines(const std::function<void()>& run)
{
    captured.clear();
    previousHandler = qInstallMessageHandler(collect);
    QTemporaryFile sink;
    if (!sink.open())
        qFatal("no capture file");
    fflush(stderr);
    const int saved = dup(2);
    dup2(sink.handle(), 2);
    run();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    qInstallMessageHandler(previousHandler);
    sink.seek(0);
    QStringList lines = captured;
    for (const QByteArray& line : sink.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromLocal8Bit(line);
    }
    return lines;
}

using testsupport::le16;
using testsupport::le32;

// Preamble and a file meta group naming the deflated transfer syntax, then `data` deflated.
QByteArray deflatedFile(const QByteArray& data)
{
    return testsupport::deflatedFileStart() + testsupport::rawDeflate(data);
}

QString droppedNotice(int count)
{
    return QStringLiteral("ещё %1 сообщений библиотеки DICOM об этом файле не показаны").arg(count);
}

} // namespace

class ToolkitLogTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.filePath(name);
        if (!testsupport::writeBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    static void setToolkitDebug(bool on)
    {
        QLoggingCategory::setFilterRules(on ? QStringLiteral("quarnelwick.dicom.toolkit.debug=true") : QString());
        dicom::configureToolkitLog();
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }
    void cleanup() { setToolkitDebug(false); }

    void floodingFileWritesABoundedLog_data()
    {
        QTest::addColumn<bool>("debug");
        QTest::newRow("default") << false;
        QTest::newRow("toolkit debug output on") << true;
    }

    void floodingFileWritesABoundedLog()
    {
        // 60,000 elements in order, each with a VR of zeros, deflated into about 90 KB: a
        // warning each from the toolkit. (Elements that repeat are refused before the toolkit.)
        QFETCH(bool, debug);
        setToolkitDebug(debug);
        QByteArray elements;
        for (quint32 i = 0; i < 60000; ++i)
            elements += le16(quint16(0x0009 + 2 * (i >> 15))) + le16(quint16(0x1000 + (i & 0x7FFF))) + QByteArray(4, '\0');
        const QString path = write(QStringLiteral("flood.dcm"), deflatedFile(elements));
        QVERIFY2(QFileInfo(path).size() < 256 * 1024, qPrintable(QString::number(QFileInfo(path).size())));
        const QStringList lines = toolkitLines([&] {
            DcmFileFormat file;
            dicom::loadFile(file, path, false);
        });
        QVERIFY2(lines.size() <= dicom::kMaxToolkitLogLinesPerParse + 1, qPrintable(lines.mid(0, 30).join('\n')));
        if (debug) {
            // The warnings were there: the bound took all but the first ones and said so.
            QCOMPARE(lines.size(), dicom::kMaxToolkitLogLinesPerParse + 1);
            QVERIFY2(lines.last().startsWith(QStringLiteral("ещё ")), qPrintable(lines.last()));
        }
    }

    void boundIsPerParse_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("shown");
        const int bound = dicom::kMaxToolkitLogLinesPerParse;
        QTest::newRow("at the bound") << bound << bound;
        QTest::newRow("one past") << bound + 1 << bound;
        QTest::newRow("far past") << 5000 << bound;
    }

    void boundIsPerParse()
    {
        // Errors written during one parse: up to the bound in full, the rest counted in one line.
        // The next parse starts afresh.
        QFETCH(int, written);
        QFETCH(int, shown);
        for (int parse = 0; parse < 2; ++parse) {
            const QStringList lines = toolkitLines([&] {
                dicom::onParserStack([&] {
                    for (int i = 0; i < written; ++i)
                        OFLOG_ERROR(OFLog::getLogger("dcmtk.dcmdata"), "probe " << i);
                });
            });
            QStringList expected;
            for (int i = 0; i < shown; ++i)
                expected << QStringLiteral("probe %1").arg(i);
            if (written > shown)
                expected << droppedNotice(written - shown);
            QCOMPARE(lines, expected);
        }
    }

    void realErrorsShowOnceAndOurStopsNever()
    {
        // A damaged file's error reaches the log once, through our category; a header read that
        // stops at Pixel Data (our choice) writes nothing; warnings only with debug output on.
        QByteArray broken = QByteArray(128, '\0') + "DICM";
        broken += le16(0x0002) + le16(0x0010) + "UI" + le16(20) + QByteArray("1.2.840.10008.1.2.1\0", 20);
        broken += le16(0xFFFE) + le16(0xE0DD) + le32(0); // a sequence delimiter outside any sequence
        const QString damaged = write(QStringLiteral("damaged.dcm"), broken);
        const QString sound = fixtures::writeSingle(tmp.filePath(QStringLiteral("sound.dcm")), fixtures::SeriesPlan());

        QStringList lines = toolkitLines([&] {
            DcmFileFormat file;
            QVERIFY(!dicom::loadFile(file, damaged, false));
            QVERIFY(dicom::DicomFile::readSummary(sound));
            OFLOG_WARN(OFLog::getLogger("dcmtk.dcmdata"), "probe: a damaged element");
        });
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("(fffe,e0dd)")), qPrintable(lines.first()));
        QCOMPARE(captured, lines); // nothing went to stderr past our category

        setToolkitDebug(true);
        lines = toolkitLines([&] {
            QVERIFY(dicom::DicomFile::readSummary(sound));
            OFLOG_WARN(OFLog::getLogger("dcmtk.dcmdata"), "probe: a damaged element");
        });
        QCOMPARE(lines, QStringList{QStringLiteral("probe: a damaged element")});
    }
};

QW_TEST_CLASS(ToolkitLogTest)
#include "tst_toolkit_log.moc"
