#include "media/VideoDecoder.h"

#include "media/VideoInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// Damaged packets in a row after which the stream is given up.
constexpr int kMaxBadPackets = 64;

} // namespace

struct VideoDecoder::State {
    VideoInput input;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* converter = nullptr;
    bool draining = false;
    bool ended = false;
    int decoded = 0;
    int badInRow = 0;
    QString lastProblem;

    ~State()
    {
        sws_freeContext(converter);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    bool convert(QImage* picture, QString* error, QSize fit)
    {
        const int w = frame->width;
        const int h = frame->height;
        if (w <= 0 || h <= 0 || qint64(w) * h > kMaxPixels) {
            *error = QStringLiteral("недопустимый размер кадра %1×%2").arg(w).arg(h);
            return false;
        }
        QSize out(w, h);
        if (fit.width() > 0 && fit.height() > 0 && (fit.width() < w || fit.height() < h))
            out = out.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // The cached context is remade only when a picture's size or format changes.
        converter = sws_getCachedContext(converter, w, h, AVPixelFormat(frame->format), out.width(), out.height(),
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        QImage image(out, QImage::Format_RGB32);
        if (!converter || image.isNull()) {
            *error = QStringLiteral("кадр %1×%2 не удалось преобразовать").arg(w).arg(h);
            return false;
        }
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(converter, frame->data, frame->linesize, 0, h, planes, strides);
        *picture = std::move(image);
        return true;
    }
};

VideoDecoder::VideoDecoder()
    : d(std::make_unique<State>())
{
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::open(const QByteArray& stream, const QString& codecName, QString* error)
{
    d = std::make_unique<State>();
    if (!d->input.open(stream, codecName, error))
        return false;
    const AVCodecParameters* par = d->input.videoStream()->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) {
        *error = QStringLiteral("нет декодера для кодека «%1»").arg(QString::fromLatin1(avcodec_get_name(par->codec_id)));
        return false;
    }
    if (qint64(par->width) * par->height > kMaxPixels) {
        *error = QStringLiteral("недопустимый размер кадра %1×%2").arg(par->width).arg(par->height);
        return false;
    }
    d->codec = avcodec_alloc_context3(decoder);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->codec || !d->packet || !d->frame || avcodec_parameters_to_context(d->codec, par) < 0) {
        *error = QStringLiteral("не хватает памяти");
        return false;
    }
    // Frame and slice threads on every core: a 1080p stream decodes faster than it plays.
    d->codec->thread_count = 0;
    d->codec->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    const int rc = avcodec_open2(d->codec, decoder, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("декодер не открылся (%1)").arg(VideoInput::errorText(rc));
        return false;
    }
    return true;
}

bool VideoDecoder::next(QImage* picture, QString* error, QSize fit)
{
    error->clear();
    if (!d->codec || d->ended)
        return false;
    AVFormatContext* format = d->input.format();
    for (;;) {
        int rc = avcodec_receive_frame(d->codec, d->frame);
        if (rc == 0) {
            const bool ok = d->convert(picture, error, fit);
            av_frame_unref(d->frame);
            if (!ok)
                return false;
            ++d->decoded;
            return true;
        }
        if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && d->draining)) {
            d->ended = true;
            if (d->decoded == 0)
                *error = d->lastProblem.isEmpty() ? QStringLiteral("в потоке нет ни одного кадра")
                                                  : QStringLiteral("в потоке нет ни одного целого кадра (%1)").arg(d->lastProblem);
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            d->lastProblem = VideoInput::errorText(rc);
            if (++d->badInRow > kMaxBadPackets) {
                *error = QStringLiteral("поток повреждён (%1)").arg(d->lastProblem);
                d->ended = true;
                return false;
            }
        }
        rc = av_read_frame(format, d->packet);
        if (rc < 0) {
            // The end, or a read error: what is in the decoder still comes out.
            if (rc != AVERROR_EOF)
                d->lastProblem = VideoInput::errorText(rc);
            d->draining = true;
            avcodec_send_packet(d->codec, nullptr);
            continue;
        }
        if (d->packet->stream_index != d->input.videoIndex()) {
            av_packet_unref(d->packet);
            continue;
        }
        rc = avcodec_send_packet(d->codec, d->packet);
        av_packet_unref(d->packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            // A damaged packet is skipped; many in a row end the stream.
            d->lastProblem = VideoInput::errorText(rc);
            if (++d->badInRow > kMaxBadPackets) {
                *error = QStringLiteral("поток повреждён (%1)").arg(d->lastProblem);
                d->ended = true;
                return false;
            }
        } else {
            d->badInRow = 0;
        }
    }
}

QSize VideoDecoder::size() const
{
    const AVStream* s = d->input.videoStream();
    return s ? QSize(s->codecpar->width, s->codecpar->height) : QSize();
}

double VideoDecoder::streamFrameRate() const
{
    const AVStream* s = d->input.videoStream();
    if (!s)
        return 0.0;
    const AVRational r = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

int VideoDecoder::decoded() const
{
    return d->decoded;
}
