/*
 * Writes short H.264 videos and reads them back with a probe, checking the stream as well as what
 * is left in the folder. The writer is driven through open(), writeFrame() for each picture and
 * close(), and the file may appear under its final name only after close(). The other tests break
 * that sequence on purpose: refused sizes and formats, calls outside an open video, a writer
 * destroyed early and a file size limit. Folder listings then show whether anything stayed behind.
 */
#include "VideoProbe.h"
#include "OutputTestUtil.h"
#include "support/TestMain.h"

#include "output/Mp4VideoWriter.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A frame whose content moves with its number, so that frames differ.
QImage testFrame(int width, int height, int number)
{
    // RGB32 is the format the writer accepts; an ARGB32 copy of the same frame is refused further
    // down.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 30, 30));
    QPainter painter(&image);
    // The bright block moves 4 pixels per frame, from x = 10 in frame 0 to x = 38 in frame 7. Even
    // frame 59 ends at x = 306, inside the 320 pixels used by the longer videos.
    painter.fillRect(QRect(10 + number * 4, 20, 60, 40), QColor(230, 230, 230));
    painter.fillRect(QRect(0, height - 30, width, 30), QColor(120, 120, 120));
    return image;
}

} // namespace

// The tests sharing dir remove their video at the end, because writesPlayableVideo() expects its
// own file to be the only entry.
class TestMp4Writer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void writesPlayableVideo()
    {
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        Mp4VideoWriter writer;
        QString error;
        QVERIFY2(writer.open(path, 320, 240, 10, 320 * 240 * 4, &error), qPrintable(error));
        // The duration is counted in units of 100 nanoseconds: one second is 10,000,000 of them,
        // divided by 10 frames.
        QCOMPARE(writer.frameDuration(), qint64(1000000));
        for (int i = 0; i < 25; ++i)
            QVERIFY2(writer.writeFrame(testFrame(320, 240, i), &error), qPrintable(error));
        // Nothing under the final name until the video is finished.
        QVERIFY(!QFile::exists(path));
        QVERIFY2(writer.close(&error), qPrintable(error));
        QVERIFY(writer.close(&error)); // a second close has nothing to do

        // 25 frames at 10 per second must come back as 2.5 seconds; the second argument picks the
        // frame that is compared below.
        const VideoProbe probe = probeVideo(path, 7);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.codec, QStringLiteral("h264"));
        QCOMPARE(probe.width, 320);
        QCOMPARE(probe.height, 240);
        QCOMPARE(probe.decodedFrames, 25);
        QCOMPARE(probe.frameRate, 10.0);
        QVERIFY2(qAbs(probe.durationSec - 2.5) < 1e-6, qPrintable(QString::number(probe.durationSec)));
        // H.264 is lossy, so the decoded frame needs only to be near the drawn one, not equal to
        // it.
        const double diff = meanDifference(probe.keptFrame, testFrame(320, 240, 7));
        QVERIFY2(diff >= 0.0 && diff < 4.0, qPrintable(QString::number(diff)));
        // Only the finished video may remain, which also rules out a temporary file left beside
        // it.
        QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("clip.mp4")});
        QFile::remove(path);
    }

    void refusesWhatTheEncoderCannotTake()
    {
        const QString path = dir.filePath(QStringLiteral("refused.mp4"));
        QString error;
        {
            Mp4VideoWriter writer;
            // An odd width is refused in open() itself. After that the writer counts as not
            // opened: close() succeeds with nothing to do, and even a frame of even size is turned
            // down.
            QVERIFY(!writer.open(path, 513, 240, 10, 1000000, &error));
            QCOMPARE(error, QStringLiteral("Ширина и высота кадра должны быть чётными для H.264"));
            QVERIFY(writer.close(&error));
            QVERIFY(!writer.writeFrame(testFrame(512, 240, 0), &error));
            QCOMPARE(error, QStringLiteral("Видео не открыто (open() не вызывался или завершился ошибкой)"));
        }
        {
            Mp4VideoWriter writer;
            QVERIFY(writer.open(path, 64, 48, 60, 64 * 48 * 4, &error));
            // 10,000,000 / 60 is 166,666.67, and the fraction is cut off, not rounded.
            QCOMPARE(writer.frameDuration(), qint64(166666));
            // A refused frame must not end the video. The format is wrong here and the width
            // below, yet the correct frame after them is taken, and the probe later finds exactly
            // one frame.
            QVERIFY(!writer.writeFrame(testFrame(64, 48, 0).convertToFormat(QImage::Format_ARGB32), &error));
            QCOMPARE(error, QStringLiteral("Кадр неверного формата/размера"));
            QVERIFY(!writer.writeFrame(testFrame(63, 48, 0), &error));
            QCOMPARE(error, QStringLiteral("Кадр неверного формата/размера"));
            QVERIFY(writer.writeFrame(testFrame(64, 48, 0), &error));
            QVERIFY(writer.close(&error));
            // Closing returns the writer to the unopened state, so a late frame gets the same
            // message as one written before open().
            QVERIFY(!writer.writeFrame(testFrame(64, 48, 1), &error));
            QCOMPARE(error, QStringLiteral("Видео не открыто (open() не вызывался или завершился ошибкой)"));
        }
        QCOMPARE(probeVideo(path).decodedFrames, 1);
        QFile::remove(path);
    }

    // A folder that cannot be written, a writer dropped halfway and a disk that fills: a reason,
    // and no file under the final name, nor a temporary one left behind.
    void failuresLeaveNoFile()
    {
        QTemporaryDir local;
        // Tests may run as root, who writes anywhere: a folder that is a file cannot be written by anyone.
        const QString notAFolder = local.filePath(QStringLiteral("plain"));
        // The temporary QFile closes at the end of the statement and leaves an empty file named
        // "plain" behind.
        QVERIFY(QFile(notAFolder).open(QIODevice::WriteOnly));
        QString error;
        {
            Mp4VideoWriter writer;
            QVERIFY(!writer.open(notAFolder + QStringLiteral("/a.mp4"), 64, 48, 10, 100000, &error));
            QVERIFY2(error.contains(QStringLiteral("a.mp4")), qPrintable(error));
        }
        QCOMPARE(folderEntries(local.path()), QStringList{QStringLiteral("plain")});

        const QString dropped = local.filePath(QStringLiteral("dropped.mp4"));
        {
            // The inner block destroys the writer without close(), so its destructor alone has to
            // clear away the unfinished video before the folder is listed.
            Mp4VideoWriter writer;
            QVERIFY(writer.open(dropped, 64, 48, 10, 100000, &error));
            QVERIFY(writer.writeFrame(testFrame(64, 48, 0), &error));
        }
        QCOMPARE(folderEntries(local.path()), QStringList{QStringLiteral("plain")});

        const QString full = local.filePath(QStringLiteral("full.mp4"));
        bool failed = false;
        {
            // Declared before the writer and so destroyed after it: the limit object still exists
            // while the writer cleans up.
            FileSizeLimit limit;
            limit.impose(20000);
            Mp4VideoWriter writer;
            QVERIFY(writer.open(full, 320, 240, 10, 320 * 240 * 40, &error));
            for (int i = 0; i < 60 && !failed; ++i) {
                QImage noisy = testFrame(320, 240, i);
                // Every third pixel of each row gets a value that changes with position and frame.
                // Such noise compresses badly, so the output grows towards the limit within the 60
                // frames.
                for (int y = 0; y < 240; ++y)
                    for (int x = 0; x < 320; x += 3)
                        noisy.setPixel(x, y, qRgb((x * 7 + y * 13 + i * 31) & 255, (x * y + i) & 255, (y * 5) & 255));
                failed = !writer.writeFrame(noisy, &error);
            }
            // Data may be held back until the end, so the failure may show only in close(). If a
            // frame has already failed, close() is not called and the cleanup is left to the
            // destructor.
            if (!failed)
                failed = !writer.close(&error);
        }
        QVERIFY(failed);
        QVERIFY2(!error.isEmpty(), "a failed video carries its reason");
        QCOMPARE(folderEntries(local.path()), QStringList{QStringLiteral("plain")});
    }
};

QW_TEST_CLASS(TestMp4Writer)
#include "tst_mp4writer.moc"
