// Video objects of a study: streams encoded by ffmpeg from a known pattern (frame i: red and blue
// above, a grey of 40 + 10 i below) and wrapped by pydicom decode to the right pictures, play and
// step in the viewer's player, save as MP4 by stream copy (read back with libavformat), get a
// thumbnail; a cut or garbled one says why and leaves the study as it was.
#include "ViewerFixture.h"
#include "support/MediaObjects.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "dicom/VideoFile.h"
#include "media/MediaObjectWindow.h"
#include "media/VideoDecoder.h"
#include "media/VideoFrameWidget.h"
#include "media/VideoMp4Export.h"
#include "media/VideoView.h"
#include "widgets/SeriesListWidget.h"

#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QToolButton>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using viewertest::Archive;

namespace {

constexpr int kFrames = 12;

bool near(QRgb c, int r, int g, int b, int tolerance = 24)
{
    return std::abs(qRed(c) - r) <= tolerance && std::abs(qGreen(c) - g) <= tolerance
           && std::abs(qBlue(c) - b) <= tolerance;
}

// The pattern's frame i, looked at in the middle of its three areas of a picture of any size.
QString patternMismatch(const QImage& picture, int i)
{
    const int w = picture.width();
    const int h = picture.height();
    const int grey = std::min(230, 40 + 10 * i);
    const QRgb red = picture.pixel(w / 4, h / 4);
    const QRgb blue = picture.pixel(3 * w / 4, h / 4);
    const QRgb below = picture.pixel(w / 2, 3 * h / 4);
    if (near(red, 220, 30, 30) && near(blue, 30, 30, 220) && near(below, grey, grey, grey, 12))
        return {};
    return QStringLiteral("frame %1: %2 %3 %4 (grey %5 expected below)")
        .arg(i)
        .arg(QColor(red).name(), QColor(blue).name(), QColor(below).name())
        .arg(grey);
}

QJsonObject plan(const QString& codec, const QString& studyUid = QString())
{
    QJsonObject p{{"codec", codec}, {"frames", kFrames}, {"fps", 25}, {"fragments", 3}};
    if (!studyUid.isEmpty())
        p.insert(QStringLiteral("studyUid"), studyUid);
    return p;
}

struct Mp4Facts {
    QString codec;
    int packets = 0;
    QSize size;
    QString error;
};

// The MP4 as libavformat reads it: its video stream's codec and size, and its packets counted.
Mp4Facts readMp4(const QString& path)
{
    Mp4Facts f;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        f.error = QStringLiteral("not readable");
        return f;
    }
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVCodecParameters* par = format->streams[index]->codecpar;
            f.codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
            f.size = QSize(par->width, par->height);
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) {
                f.packets += packet->stream_index == index ? 1 : 0;
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&format);
    return f;
}

MediaObjectWindow* openByClick(ViewerWindow& w, const QString& uid)
{
    SeriesListWidget* list = w.seriesListWidget();
    QListWidgetItem* item = list->itemOfSeries(uid);
    if (!item)
        return nullptr;
    const int before = w.findChildren<MediaObjectWindow*>().size();
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    if (!QTest::qWaitFor([&] { return w.findChildren<MediaObjectWindow*>().size() == before + 1; }, 5000))
        return nullptr;
    MediaObjectWindow* window = w.findChildren<MediaObjectWindow*>().last();
    return QTest::qWaitFor([window] { return window->isLoaded(); }, 20000) ? window : nullptr;
}

QToolButton* button(VideoView* view, const char* name)
{
    return view->findChild<QToolButton*>(QLatin1String(name));
}

} // namespace

class TestVideoObjects : public QObject {
    Q_OBJECT

private slots:
    void init() { testsupport::clearSettings(); }

    // Each codec's stream, split over three fragments, is taken out whole and decodes to all its
    // frames at the size declared, each the pattern's picture of its index; saved as MP4 it is
    // copied as it is (or, when the copy is not allowed, encoded again as H.264) and libavformat
    // reads the same codec, size and frame count back.
    void decodesAndSavesEachCodec_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("syntax");
        QTest::addColumn<bool>("allowCopy");
        QTest::addColumn<QString>("mp4Codec");
        QTest::newRow("H.264 High, copied") << "h264" << "1.2.840.10008.1.2.4.102" << true << "h264";
        QTest::newRow("MPEG-2 MP@ML, copied") << "mpeg2" << "1.2.840.10008.1.2.4.100" << true << "mpeg2video";
        QTest::newRow("HEVC Main, copied") << "hevc" << "1.2.840.10008.1.2.4.107" << true << "hevc";
        QTest::newRow("MPEG-2, encoded again") << "mpeg2" << "1.2.840.10008.1.2.4.100" << false << "h264";
    }

    void decodesAndSavesEachCodec()
    {
        QFETCH(QString, codec);
        QFETCH(QString, syntax);
        QFETCH(bool, allowCopy);
        QFETCH(QString, mp4Codec);
        QTemporaryDir dir;
        QString error;
        const QString file = mediaobjects::writeVideo(dir.filePath(QStringLiteral("video.dcm")), plan(codec), &error);
        if (file.isEmpty())
            QSKIP(qPrintable(error));
        QVERIFY(dicom::video::isVideoFile(file));
        const dicom::VideoObject video = dicom::video::readFile(file);
        QVERIFY2(video.ok, qPrintable(video.error));
        QCOMPARE(video.transferSyntaxUid, syntax);
        QCOMPARE(video.frames, kFrames);
        QCOMPARE(video.frameTimeMs, 40.0);
        QCOMPARE(QSize(video.columns, video.rows), QSize(64, 48));

        VideoDecoder decoder;
        QVERIFY2(decoder.open(video.stream, video.codec, &error), qPrintable(error));
        QCOMPARE(decoder.size(), QSize(64, 48));
        QImage picture;
        int n = 0;
        while (decoder.next(&picture, &error)) {
            QCOMPARE(picture.size(), QSize(64, 48));
            const QString mismatch = patternMismatch(picture, n);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            ++n;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(n, kFrames);

        const QString mp4 = dir.filePath(QStringLiteral("video.mp4"));
        const videomp4::Result saved = videomp4::save(video, mp4, allowCopy);
        QVERIFY2(saved.ok, qPrintable(saved.error));
        QCOMPARE(saved.method, allowCopy ? videomp4::Method::StreamCopy : videomp4::Method::Reencoded);
        QCOMPARE(saved.frames, qint64(kFrames));
        const Mp4Facts facts = readMp4(mp4);
        QVERIFY2(facts.error.isEmpty(), qPrintable(facts.error));
        QCOMPARE(facts.codec, mp4Codec);
        QCOMPARE(facts.size, QSize(64, 48));
        QCOMPARE(facts.packets, kFrames);
        // Nothing but the file is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // The MP4's pictures are the pattern's too, in their order.
        QFile in(mp4);
        QVERIFY(in.open(QIODevice::ReadOnly));
        VideoDecoder back;
        // No codec named: the container is probed.
        QVERIFY2(back.open(in.readAll(), QString(), &error), qPrintable(error));
        n = 0;
        while (back.next(&picture, &error))
            QVERIFY2(patternMismatch(picture, n++).isEmpty(), qPrintable(patternMismatch(picture, n - 1)));
        QCOMPARE(n, kFrames);
    }

    // In the study: the video's list row shows its first picture; a click opens the player on
    // frame 1 of 12 at the file's 25 frames per second; the frame buttons and the slider step
    // through the pattern, play runs to the end and round again while looping and stops at the
    // end when not; the save button's export copies the stream. An ultrasound class in H.264 plays
    // in the same player.
    void playsInTheViewer()
    {
        Archive archive;
        fixtures::SeriesPlan images = viewertest::axialPlan(QString(), 3, QStringLiteral("Axial"));
        images.seriesNumber = 1;
        const QString ct = archive.add(images);
        const QString study = dicom::DicomFile::readSummary(archive.lastFiles.first())->studyInstanceUid;
        QString error;
        const QString file = mediaobjects::writeVideo(archive.dir.filePath(QStringLiteral("video.dcm")),
                                                      plan(QStringLiteral("h264"), study), &error);
        if (file.isEmpty())
            QSKIP(qPrintable(error));
        QJsonObject usPlan = plan(QStringLiteral("h264"), study);
        usPlan.insert(QStringLiteral("sopClass"), QStringLiteral("1.2.840.10008.5.1.4.1.1.3.1"));
        usPlan.insert(QStringLiteral("modality"), QStringLiteral("US"));
        const QString usFile = mediaobjects::writeVideo(archive.dir.filePath(QStringLiteral("us.dcm")), usPlan, &error);
        QVERIFY2(!usFile.isEmpty(), qPrintable(error));
        QCOMPARE(archive.importFiles({file, usFile}), 2);
        const QString video = dicom::DicomFile::readSummary(file)->seriesInstanceUid;
        const QString us = dicom::DicomFile::readSummary(usFile)->seriesInstanceUid;

        ViewerWindow w(&archive.database, study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QCOMPARE(w.state().seriesUidOf(0), ct);
        QTRY_VERIFY_WITH_TIMEOUT(!w.thumbnailsPending(), 30000);
        SeriesListWidget* list = w.seriesListWidget();
        for (const QString& uid : {video, us}) {
            const QImage tile = list->itemOfSeries(uid)->icon().pixmap(list->iconSize()).toImage();
            QCOMPARE(tile.size(), list->iconSize());
            // The picture fills the width; 64 × 48 leaves black bands above and below.
            const int top = (tile.height() - tile.width() * 48 / 64) / 2;
            const QImage picture = tile.copy(0, top, tile.width(), tile.width() * 48 / 64);
            QVERIFY2(near(picture.pixel(picture.width() / 4, picture.height() / 4), 220, 30, 30),
                     qPrintable(QColor(picture.pixel(picture.width() / 4, picture.height() / 4)).name()));
            QVERIFY(near(picture.pixel(3 * picture.width() / 4, picture.height() / 4), 30, 30, 220));
            QVERIFY(near(tile.pixel(tile.width() / 2, 2), 0, 0, 0, 4)); // the band above
        }

        MediaObjectWindow* window = openByClick(w, video);
        QVERIFY(window);
        QCOMPARE(window->errorText(), QString());
        QCOMPARE(window->content(), MediaObjectWindow::Content::Video);
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Видео — ")));
        QCOMPARE(w.state().seriesUidOf(0), ct); // the panel keeps its images
        VideoView* view = window->videoView();
        QVERIFY(view);
        QCOMPARE(view->currentFrame(), 0);
        QCOMPARE(view->videoSize(), QSize(64, 48));
        QCOMPARE(view->frameCount(), kFrames);
        QCOMPARE(view->frameIntervalMs(), 40);
        QVERIFY(patternMismatch(view->currentPicture(), 0).isEmpty());
        // The screen shows the picture itself.
        const QImage screen = view->screen()->grab().toImage();
        const QRect shown = view->screen()->pictureRect();
        QVERIFY(near(screen.pixel(shown.left() + shown.width() / 4, shown.top() + shown.height() / 4), 220, 30, 30));

        const struct {
            const char* button;
            int frame;
        } steps[] = {{"videoStepForward", 1}, {"videoStepForward", 2}, {"videoStepBack", 1},
                     {"videoStepBack", 0},    {"videoStepBack", 0}};
        for (const auto& step : steps) {
            QTest::mouseClick(button(view, step.button), Qt::LeftButton);
            QTRY_COMPARE(view->currentFrame(), step.frame);
            QVERIFY2(patternMismatch(view->currentPicture(), step.frame).isEmpty(),
                     qPrintable(patternMismatch(view->currentPicture(), step.frame)));
        }
        view->findChild<QSlider*>(QStringLiteral("videoSlider"))->setValue(7);
        QTRY_COMPARE(view->currentFrame(), 7);
        QVERIFY(patternMismatch(view->currentPicture(), 7).isEmpty());

        // Looping: past the last frame playing goes on from the first.
        QList<int> seen;
        connect(view, &VideoView::frameShown, this, [&seen](int i) { seen << i; });
        QTest::mouseClick(button(view, "videoPlay"), Qt::LeftButton);
        QVERIFY(view->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(kFrames - 1) && seen.count(0) > 0 && seen.last() >= 2, 10000);
        QCOMPARE(seen.mid(0, kFrames - 7), (QList<int>{8, 9, 10, 11, 0}));
        QTest::mouseClick(button(view, "videoPlay"), Qt::LeftButton);
        QVERIFY(!view->isPlaying());
        // Not looping: it stops on the last frame.
        view->setLooping(false);
        view->play();
        QTRY_VERIFY_WITH_TIMEOUT(!view->isPlaying(), 10000);
        QCOMPARE(view->currentFrame(), kFrames - 1);
        QVERIFY(patternMismatch(view->currentPicture(), kFrames - 1).isEmpty());

        QSignalSpy exported(view, &VideoView::exportFinished);
        const QString mp4 = archive.dir.filePath(QStringLiteral("saved.mp4"));
        view->exportTo(mp4);
        QVERIFY(exported.wait(20000));
        QVERIFY2(exported.first().at(0).toBool(), qPrintable(exported.first().at(1).toString()));
        QVERIFY(exported.first().at(1).toString().endsWith(QStringLiteral("без перекодирования.")));
        QCOMPARE(readMp4(mp4).packets, kFrames);
        window->close();

        // The ultrasound loop: an image class, so only its stream sends it to the player.
        MediaObjectWindow* loop = openByClick(w, us);
        QVERIFY(loop);
        QVERIFY(loop->videoView());
        QCOMPARE(loop->errorText(), QString());
        QVERIFY(patternMismatch(loop->videoView()->currentPicture(), 0).isEmpty());
        QCOMPARE(w.state().seriesUidOf(0), ct);
    }

    // A file cut short, a stream cut short inside a whole file, and a stream of noise: each
    // player says why (in place of the picture when nothing decodes; under the frames that did
    // when some do). In the study the noise keeps the tile of its kind, the cut stream plays its
    // frames, and the images are untouched.
    void brokenVideosSayWhy()
    {
        Archive archive;
        fixtures::SeriesPlan images = viewertest::axialPlan(QString(), 3, QStringLiteral("Axial"));
        images.seriesNumber = 1;
        const QString ct = archive.add(images);
        const QString study = dicom::DicomFile::readSummary(archive.lastFiles.first())->studyInstanceUid;
        const QString prefix = QStringLiteral("Видео не удалось декодировать: ");
        const struct {
            const char* name;
            const char* key;
            double value;
            const char* reason; // the reason after the prefix starts so
            bool playable;      // some frames decode
        } cases[] = {{"cut.dcm", "cutAt", 0.6, "файл обрезан или не читается как DICOM (", false},
                     {"cut-stream.dcm", "streamCutAt", 0.5, "поток обрывается после кадра ", true},
                     {"noise.dcm", "garbage", 1, "", false}};
        QStringList inArchive;
        for (const auto& c : cases) {
            QJsonObject p = plan(QStringLiteral("h264"), study);
            p.insert(QLatin1String(c.key), c.value);
            p.insert(QStringLiteral("frames"), 20);
            QString error;
            const QString file = mediaobjects::writeVideo(archive.dir.filePath(QLatin1String(c.name)), p, &error);
            if (file.isEmpty())
                QSKIP(qPrintable(error));
            MediaObjectWindow window(file, MediaObjectWindow::Content::Video, QStringLiteral("Видео"));
            window.show();
            QTRY_VERIFY_WITH_TIMEOUT(window.isLoaded(), 20000);
            VideoView* view = window.videoView();
            QVERIFY(view);
            if (c.playable) {
                QTRY_VERIFY_WITH_TIMEOUT(view->frameCountKnown(), 20000);
                QVERIFY2(view->frameCount() >= 5 && view->frameCount() < 20, qPrintable(QString::number(view->frameCount())));
                QCOMPARE(view->errorText(), prefix + QString::fromUtf8(c.reason)
                                                + QStringLiteral("%1 из 20 объявленных.").arg(view->frameCount()));
                QCOMPARE(view->statusText(), view->errorText());
                QVERIFY(patternMismatch(view->currentPicture(), 0).isEmpty());
                view->showFrame(view->frameCount() + 3); // past the end: the last one
                QTRY_COMPARE(view->currentFrame(), view->frameCount() - 1);
                inArchive << file;
                continue;
            }
            QVERIFY2(view->errorText().startsWith(prefix + QString::fromUtf8(c.reason)), qPrintable(view->errorText()));
            QVERIFY(view->errorText().endsWith(QLatin1Char('.')));
            QCOMPARE(window.errorText(), view->errorText());
            QCOMPARE(view->currentFrame(), -1);
            QVERIFY(!button(view, "videoPlay")->isEnabled());
            const QList<QLabel*> labels = view->findChildren<QLabel*>();
            QVERIFY(std::any_of(labels.begin(), labels.end(),
                                [&](QLabel* l) { return l->isVisible() && l->text() == view->errorText(); }));
            if (QLatin1String(c.key) == QLatin1String("garbage"))
                inArchive << file;
        }

        QCOMPARE(archive.importFiles(inArchive), 2);
        ViewerWindow w(&archive.database, study, QString());
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(viewertest::opened(w));
        QTRY_VERIFY_WITH_TIMEOUT(!w.thumbnailsPending(), 30000);
        SeriesListWidget* list = w.seriesListWidget();
        const QString cutStream = dicom::DicomFile::readSummary(inArchive[0])->seriesInstanceUid;
        const QString noise = dicom::DicomFile::readSummary(inArchive[1])->seriesInstanceUid;
        const QImage tile = list->itemOfSeries(noise)->icon().pixmap(list->iconSize()).toImage();
        QCOMPARE(QColor(tile.pixel(8, 8)), QColor(40, 45, 55));
        MediaObjectWindow* broken = openByClick(w, noise);
        QVERIFY(broken);
        QVERIFY(broken->errorText().startsWith(prefix));
        MediaObjectWindow* playing = openByClick(w, cutStream);
        QVERIFY(playing);
        QCOMPARE(playing->errorText(), QString());
        QVERIFY(patternMismatch(playing->videoView()->currentPicture(), 0).isEmpty());
        QCOMPARE(w.state().seriesUidOf(0), ct);
        QCOMPARE(w.panel(0)->loadedInstances().size(), 3);
    }
};

QW_TEST_CLASS(TestVideoObjects)
#include "tst_video_objects.moc"
