/*
 * Opens a video file through libavformat, decodes its best video stream to the end and compares
 * pictures pixel by pixel. probeVideo fills one VideoProbe as it goes: stream facts from the
 * container first, then the frame count and the kept picture from the decoder. Only a failed open
 * sets the error text; a later failure just leaves ok false. meanDifference stands apart and works
 * on two images already in memory.
 */
#include "VideoProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <cmath>
#include <cstdlib>

VideoProbe probeVideo(const QString& path, int keepFrame)
{
    VideoProbe probe;
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // On failure avformat_open_input frees the context itself, and nothing else is allocated yet,
    // so returning here leaks nothing.
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0) {
        probe.error = QStringLiteral("cannot open");
        return probe;
    }
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const int index = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
        : -1;
    if (index >= 0) {
        AVStream* stream = format->streams[index];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        probe.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
        probe.width = stream->codecpar->width;
        probe.height = stream->codecpar->height;
        probe.frameRate = av_q2d(stream->avg_frame_rate);
        // The duration counts time_base ticks: 25600 ticks of 1/12800 s make 2 s.
        probe.durationSec = stream->duration * av_q2d(stream->time_base);
        decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder && avcodec_parameters_to_context(decoder, stream->codecpar) >= 0
            && avcodec_open2(decoder, codec, nullptr) >= 0) {
            auto drain = [&] {
                while (avcodec_receive_frame(decoder, frame) >= 0) {
                    // decodedFrames is raised only after this test, so here it is the zero-based
                    // index of the current frame. A negative keepFrame matches nothing and
                    // keptFrame stays null.
                    if (probe.decodedFrames == keepFrame) {
                        QImage image(frame->width, frame->height, QImage::Format_RGB32);
                        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
                                                         frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR,
                                                         nullptr, nullptr, nullptr);
                        uint8_t* out[1] = {image.bits()};
                        const int outStride[1] = {int(image.bytesPerLine())};
                        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, outStride);
                        sws_freeContext(sws);
                        probe.keptFrame = image;
                    }
                    ++probe.decodedFrames;
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                    drain();
                av_packet_unref(packet);
            }
            // A null packet puts the decoder into draining mode. Without it, frames held back for
            // reordering would never come out and the count would fall short.
            avcodec_send_packet(decoder, nullptr);
            drain();
            probe.ok = true;
        }
    }
    avcodec_free_context(&decoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return probe;
}

double meanDifference(const QImage& a, const QImage& b)
{
    // Two null images have equal sizes, so the null test is what keeps the division below from
    // being by zero.
    if (a.size() != b.size() || a.isNull())
        return -1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                 + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // A single pixel differing by 30 in red alone gives 30 / 3 = 10.
    return sum / (3.0 * x.width() * x.height());
}
