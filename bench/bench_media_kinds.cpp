// Documents, waveforms and videos in the viewer: how long an encapsulated PDF takes from the click
// to its first page on screen, how long a 12-lead ECG of 10 s at 500 Hz takes to draw on its
// paper, how long a video takes to its first picture and how many pictures a second it shows
// playing, and the longest stall of the GUI thread meanwhile.
//
// usage: bench_media_kinds [pdf.dcm] [ecg.dcm] [video.dcm]
// Without files it writes its own: a 20-page PDF drawn by Qt and wrapped by pdf2dcm, twelve
// leads of 10 s at 500 Hz written by pydicom, and 5 s of 1080p H.264 at 30 frames per second
// encoded by ffmpeg and wrapped by pydicom.
#include "BenchLoop.h"
#include "BenchMachine.h"
#include "support/MediaObjects.h"
#include "support/TestEnvironment.h"

#include "dicom/VideoFile.h"
#include "dicom/WaveformFile.h"
#include "media/MediaObjectWindow.h"
#include "media/PdfDocumentView.h"
#include "media/VideoDecoder.h"
#include "media/VideoView.h"
#include "media/WaveformPaper.h"
#include "media/WaveformPanel.h"
#include "media/WaveformView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPdfView>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// True once the view shows anything dark: the page has been rendered into it (the view's own
// background and an unrendered page are light).
bool pageShown(QWidget* viewport)
{
    const QImage image = viewport->grab().toImage();
    for (int y = 4; y < image.height(); y += std::max(1, image.height() / 60))
        for (int x = 4; x < image.width(); x += std::max(1, image.width() / 60))
            if (qGray(image.pixel(x, y)) < 60)
                return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::initTestEnvironment();
    benchmachine::print();
    QTemporaryDir dir;
    QString pdfFile = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QString ecgFile = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QString videoFile = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QString error;
    if (pdfFile.isEmpty()) {
        QStringList pages;
        for (int i = 1; i <= 20; ++i)
            pages << QStringLiteral("Страница %1").arg(i);
        const QString pdf = mediaobjects::writePdf(dir.filePath(QStringLiteral("doc.pdf")), pages, &error);
        pdfFile = pdf.isEmpty() ? QString()
                                : mediaobjects::encapsulatePdf(pdf, dir.filePath(QStringLiteral("pdf.dcm")), QString(), &error);
        if (pdfFile.isEmpty()) {
            std::fprintf(stderr, "could not write the PDF: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (ecgFile.isEmpty()) {
        ecgFile = mediaobjects::writeWaveform(dir.filePath(QStringLiteral("ecg.dcm")), mediaobjects::twelveLeads(500, 10),
                                              &error);
        if (ecgFile.isEmpty()) {
            std::fprintf(stderr, "could not write the ECG: %s\n", qPrintable(error));
            return 1;
        }
    }

    if (videoFile.isEmpty()) {
        const QJsonObject plan{{"codec", "h264"}, {"width", 1920}, {"height", 1080}, {"frames", 150}, {"fps", 30},
                               {"fragments", 40}, {"source", "testsrc"}};
        videoFile = mediaobjects::writeVideo(dir.filePath(QStringLiteral("video.dcm")), plan, &error);
        if (videoFile.isEmpty()) {
            std::fprintf(stderr, "could not write the video: %s\n", qPrintable(error));
            return 1;
        }
    }

    benchloop::StallWatch watch;
    double stall = 0;

    // From the window's making to the first page on screen, as a click in the series list does.
    std::vector<double> firstPage;
    for (int run = 0; run < 7; ++run) {
        MediaObjectWindow* window = nullptr;
        QElapsedTimer poll;
        const double ms = benchloop::runWatched(
            watch,
            [&] {
                window = new MediaObjectWindow(pdfFile, MediaObjectWindow::Content::Pdf, QStringLiteral("PDF"));
                window->show();
                poll.start();
            },
            [&] {
                if (!window->isLoaded())
                    return false;
                if (!window->pdfView())
                    return true; // a failure shows at once
                // Looked at every 5 ms, not on every event: the look itself costs a grab.
                if (poll.elapsed() < 5)
                    return false;
                poll.restart();
                return pageShown(window->pdfView()->pdfView()->viewport());
            });
        stall = std::max(stall, watch.longestMs());
        if (!window->errorText().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(window->errorText()));
            return 1;
        }
        if (run > 0) // the first run also loads the PDF library
            firstPage.push_back(ms);
        delete window;
        benchloop::spinFor(50);
    }

    // The whole paper of twelve leads drawn once, at 25 mm/s and 10 mm/mV.
    const dicom::WaveformDocument doc = dicom::waveform::readFile(ecgFile);
    if (!doc.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(doc.error));
        return 1;
    }
    WaveformView view;
    view.setGroup(doc.groups.first(), doc.annotations);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> draws;
    for (int run = 0; run < 11; ++run) {
        QElapsedTimer t;
        t.start();
        view.render(&target);
        draws.push_back(t.nsecsElapsed() / 1e6);
    }
    // And the ECG opened as a user does, watched for stalls: read off the thread, then drawn.
    std::vector<double> opens;
    for (int run = 0; run < 5; ++run) {
        MediaObjectWindow* window = nullptr;
        const double ms = benchloop::runWatched(
            watch,
            [&] {
                window = new MediaObjectWindow(ecgFile, MediaObjectWindow::Content::Waveform, QStringLiteral("ECG"));
                window->show();
            },
            [&] { return window->isLoaded(); });
        QCoreApplication::processEvents();
        stall = std::max(stall, watch.longestMs());
        opens.push_back(ms);
        delete window;
    }

    // The video from the window's making to its first picture on screen, as a click does.
    double videoStall = 0;
    std::vector<double> firstFrames;
    for (int run = 0; run < 6; ++run) {
        MediaObjectWindow* window = nullptr;
        const double ms = benchloop::runWatched(
            watch,
            [&] {
                window = new MediaObjectWindow(videoFile, MediaObjectWindow::Content::Video, QStringLiteral("Видео"));
                window->show();
            },
            [&] { return window->isLoaded(); });
        videoStall = std::max(videoStall, watch.longestMs());
        if (!window->errorText().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(window->errorText()));
            return 1;
        }
        if (run > 0) // the first run also loads the codec libraries
            firstFrames.push_back(ms);
        delete window;
        benchloop::spinFor(50);
    }
    // Played from the first frame to the last at the file's own rate, in the window.
    auto* player = new MediaObjectWindow(videoFile, MediaObjectWindow::Content::Video, QStringLiteral("Видео"));
    player->show();
    benchloop::spinUntil([&] { return player->isLoaded(); }, 60000);
    VideoView* video = player->videoView();
    video->setLooping(false);
    // Pictures shown, and when the first and the last of them came.
    int shown = 0;
    QElapsedTimer playClock;
    playClock.start();
    double firstShownMs = 0;
    double lastShownMs = 0;
    QObject::connect(video, &VideoView::frameShown, [&](int) {
        lastShownMs = playClock.nsecsElapsed() / 1e6;
        if (shown++ == 0)
            firstShownMs = lastShownMs;
    });
    const double playMs = benchloop::runWatched(watch, [&] { video->play(); }, [&] { return !video->isPlaying(); });
    videoStall = std::max(videoStall, watch.longestMs());
    stall = std::max(stall, videoStall);
    const int played = shown;
    const int tickMs = video->frameIntervalMs();
    const QSize videoSize = video->videoSize();
    const int videoFrames = video->frameCount();
    delete player;
    // The decoder alone, pictures at full size: the headroom above the rate played.
    const dicom::VideoObject stream = dicom::video::readFile(videoFile);
    VideoDecoder decoder;
    QElapsedTimer decodeClock;
    decodeClock.start();
    int decodedFrames = 0;
    if (stream.ok && decoder.open(stream.stream, stream.codec, &error)) {
        QImage picture;
        while (decoder.next(&picture, &error))
            ++decodedFrames;
    }
    const double decodeMs = decodeClock.nsecsElapsed() / 1e6;

    const dicom::WaveformGroup& g = doc.groups.first();
    std::printf("pdf_first_page: %.1f ms (median of %zu, window made to the first page on screen)\n", median(firstPage),
                firstPage.size());
    std::printf("ecg_draw: %.1f ms (%d leads x %.0f s at %.0f Hz, whole paper %dx%d px)\n", median(draws),
                int(g.channels.size()), g.durationSeconds(), g.samplingFrequency, target.width(), target.height());
    std::printf("ecg_open: %.1f ms (read and laid out)\n", median(opens));
    std::printf("video_first_frame: %.1f ms (median of %zu, %dx%d H.264, window made to the first picture shown)\n",
                median(firstFrames), firstFrames.size(), videoSize.width(), videoSize.height());
    std::printf("video_play_fps: %.1f fps (%d of %d frames shown in %.0f ms at a %d ms tick, recorded at %.1f fps)\n",
                (played - 1) * 1000.0 / std::max(1.0, lastShownMs - firstShownMs), played + 1, videoFrames, playMs,
                tickMs, stream.frameTimeMs > 0 ? 1000.0 / stream.frameTimeMs : 0.0);
    std::printf("video_decode_fps: %.1f fps (decoder alone, %d pictures at full size)\n",
                decodedFrames * 1000.0 / std::max(1.0, decodeMs), decodedFrames);
    std::printf("video_max_stall: %.1f ms (opening and playing the video)\n", videoStall);
    std::printf("max_stall: %.1f ms\n", stall);
    return 0;
}
