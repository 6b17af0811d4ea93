/*
 * Encodes RGB32 images as H.264 and puts the packets into an MP4 container, with every FFmpeg
 * handle held in one State object. open() sets up the container, the encoder and the colour
 * converter, then writes the file header. writeFrame() converts an image into one reused YUV
 * picture and hands it to encode(), which writes whatever packets are ready; close() flushes
 * through the same encode(), writes the trailer and renames the temporary file. When an FFmpeg
 * call fails in open() or close(), release() frees the handles and deletes the temporary file,
 * while a failed writeFrame() leaves the state open for close() or the destructor.
 */
#include "output/Mp4VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString avText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

void quietLibraries()
{
    // The encoder's statistics lines would drown the program's own log.
    static std::once_flag once;
    // The log level belongs to the whole process, so one call covers every writer, whichever
    // thread opens the first.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace

// Owns the pointers below, except stream, which belongs to format and is freed with it.
struct Mp4VideoWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwsContext* converter = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    QString finalPath;
    QString tempPath; // written under this name until close() succeeds
    int width = 0;
    int height = 0;
    int fps = 10;
    qint64 frameDuration = 0;
    // Also the timestamp of the next frame, because the encoder's time base is one frame long.
    qint64 frameIndex = 0;

    // The encoder already exists halfway through open(), so the header flag is needed to tell a
    // usable writer from a half-built one.
    bool isOpen() const { return encoder != nullptr && headerWritten; }

    // Frees every FFmpeg object; the unfinished temporary file goes too.
    void release()
    {
        // Freeing the format context does not close its file, so the file is closed first. These
        // calls and the free functions below cope with null, which lets release() run at any stage
        // of open() and more than once.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
        stream = nullptr;
        avcodec_free_context(&encoder);
        sws_freeContext(converter);
        converter = nullptr;
        av_frame_free(&picture);
        av_packet_free(&packet);
        headerWritten = false;
        // Removed only after its handle is closed; the name is then emptied so that a second
        // release() deletes nothing.
        if (!tempPath.isEmpty())
            QFile::remove(tempPath);
        tempPath.clear();
    }

    // Sends one frame (null: flush) and writes every packet the encoder hands back.
    int encode(AVFrame* frame)
    {
        int status = avcodec_send_frame(encoder, frame);
        if (status < 0)
            return status;
        // One frame may give no packet or several, as the encoder can hold frames back. Draining
        // it each time leaves it ready for the next frame.
        for (;;) {
            status = avcodec_receive_packet(encoder, packet);
            // EAGAIN means that it wants more input, EOF that a flush is complete; both are normal
            // ends of the loop.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                break;
            if (status < 0)
                return status;
            // The encoder counts in units of 1/fps, but the muxer may choose another stream time
            // base when the header is written. With 10 fps and a stream base of 1/10240, timestamp
            // 5 (half a second) becomes 5120.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            status = av_interleaved_write_frame(format, packet); // takes the packet's data
            if (status < 0)
                return status;
        }
        // A short write (a full disk) is only noted in the I/O context.
        if (format->pb && format->pb->error < 0)
            return format->pb->error;
        return 0;
    }
};

Mp4VideoWriter::Mp4VideoWriter() : d(std::make_unique<State>()) {}

// A video that was not closed is dropped together with its temporary file; nothing is finished
// here.
Mp4VideoWriter::~Mp4VideoWriter()
{
    d->release();
}

// The value survives close(), because release() does not reset it.
qint64 Mp4VideoWriter::frameDuration() const
{
    return d->frameDuration;
}

qint64 Mp4VideoWriter::frameIndex() const
{
    return d->frameIndex;
}

bool Mp4VideoWriter::open(const QString& path, int width, int height, int fps, int bitRate, QString* error)
{
    // YUV420P stores colour at half the width and height, hence the even sizes. Zero passes this
    // test and is caught by the next one.
    if (width % 2 != 0 || height % 2 != 0) {
        setError(error, QStringLiteral("Ширина и высота кадра должны быть чётными для H.264"));
        return false;
    }
    if (width < 2 || height < 2 || fps < 1) {
        setError(error, QStringLiteral("Неверные параметры видео: %1 × %2, %3 кадр/сек").arg(width).arg(height).arg(fps));
        return false;
    }
    quietLibraries();
    // Drops a video still open from an earlier call. It comes after the argument checks, so a call
    // with wrong arguments leaves that video untouched.
    d->release();

    const QFileInfo target(path);
    {
        // A unique sibling name: the final rename stays on one file system.
        QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                            + QStringLiteral(".XXXXXX.part"));
        // The object only reserves the name and closes the file at the end of this block. With
        // automatic removal on, its destructor would delete the file; from here on release() has
        // that duty.
        temp.setAutoRemove(false);
        if (!temp.open()) {
            setError(error, QStringLiteral("Не удалось создать MP4-файл %1 (%2)").arg(path, temp.errorString()));
            return false;
        }
        d->tempPath = temp.fileName();
    }
    d->finalPath = target.absoluteFilePath();

    const QByteArray tempName = QFile::encodeName(d->tempPath);
    // The container is named outright because the temporary name ends in .part, from which FFmpeg
    // could not tell it.
    int status = avformat_alloc_output_context2(&d->format, nullptr, "mp4", tempName.constData());
    if (status < 0 || !d->format) {
        setError(error, QStringLiteral("Не удалось создать MP4-файл %1 (%2)").arg(path, avText(status)));
        d->release();
        return false;
    }

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    d->stream = codec ? avformat_new_stream(d->format, nullptr) : nullptr;
    d->encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    d->picture = av_frame_alloc();
    d->packet = av_packet_alloc();
    // One test covers all the allocations; release() frees those that succeeded.
    if (!codec || !d->stream || !d->encoder || !d->picture || !d->packet) {
        setError(error, QStringLiteral("Не удалось настроить видеопоток H.264 (%1)")
                            .arg(codec ? avText(AVERROR(ENOMEM)) : QStringLiteral("нет кодека H.264")));
        d->release();
        return false;
    }

    AVCodecContext* enc = d->encoder;
    enc->width = width;
    enc->height = height;
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->bit_rate = bitRate;
    // Such a container keeps the codec's parameters in its own header instead of in the stream.
    // The flag has to be set before avcodec_open2().
    if (d->format->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Export waits for the encoder: the fastest preset keeps a 500-slice series to a few seconds;
    // grey CT frames at the bit rate callers give lose nothing visible to it.
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    status = avcodec_open2(enc, codec, nullptr);
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось настроить видеопоток H.264 (%1)").arg(avText(status)));
        d->release();
        return false;
    }
    // Copied only after the encoder is open, since opening it produces the header data that the
    // stream needs.
    status = avcodec_parameters_from_context(d->stream->codecpar, enc);
    d->stream->time_base = enc->time_base;
    d->stream->avg_frame_rate = enc->framerate;
    d->stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось настроить видеопоток H.264 (%1)").arg(avText(status)));
        d->release();
        return false;
    }

    // av_frame_get_buffer() works out the plane sizes from these three fields, so they are set
    // first.
    d->picture->format = enc->pix_fmt;
    d->picture->width = width;
    d->picture->height = height;
    // Input and output have the same size, so only the pixel format changes.
    d->converter = sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    status = av_frame_get_buffer(d->picture, 0);
    if (status < 0 || !d->converter) {
        setError(error, QStringLiteral("Кодек H.264 отклонил входной формат RGB32 (%1)")
                            .arg(avText(status < 0 ? status : AVERROR(EINVAL))));
        d->release();
        return false;
    }

    status = avio_open(&d->format->pb, tempName.constData(), AVIO_FLAG_WRITE);
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось создать MP4-файл %1 (%2)").arg(path, avText(status)));
        d->release();
        return false;
    }
    status = avformat_write_header(d->format, nullptr);
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось начать запись (%1)").arg(avText(status)));
        d->release();
        return false;
    }
    // Set last, so that isOpen() stays false after a failure at any earlier step.
    d->headerWritten = true;
    d->width = width;
    d->height = height;
    d->fps = fps;
    // Whole-number division: 10 fps gives 1000000, 30 fps gives 333333.
    d->frameDuration = 10000000 / fps;
    d->frameIndex = 0;
    return true;
}

bool Mp4VideoWriter::writeFrame(const QImage& frame, QString* error)
{
    if (!d->isOpen()) {
        setError(error, QStringLiteral("Видео не открыто (open() не вызывался или завершился ошибкой)"));
        return false;
    }
    // The converter was built for this size and format; a smaller image would make it read past
    // the pixels.
    if (frame.format() != QImage::Format_RGB32 || frame.width() != d->width || frame.height() != d->height) {
        setError(error, QStringLiteral("Кадр неверного формата/размера"));
        return false;
    }
    // The encoder may still refer to the previous frame's buffer; in that case the picture gets a
    // new one instead of being overwritten.
    int status = av_frame_make_writable(d->picture);
    if (status >= 0) {
        const uint8_t* source[1] = {frame.constBits()};
        const int sourceStride[1] = {int(frame.bytesPerLine())};
        sws_scale(d->converter, source, sourceStride, 0, d->height, d->picture->data, d->picture->linesize);
        d->picture->pts = d->frameIndex;
        status = d->encode(d->picture);
    }
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось записать кадр №%1 (%2)").arg(d->frameIndex).arg(avText(status)));
        return false;
    }
    ++d->frameIndex;
    return true;
}

bool Mp4VideoWriter::close(QString* error)
{
    // Closing a writer that was not opened, or was closed before, counts as success.
    if (!d->isOpen()) {
        d->release();
        return true;
    }
    int status = d->encode(nullptr);
    if (status >= 0)
        status = av_write_trailer(d->format);
    // Closed here and not left to release(), because the last buffered bytes are written now and
    // their failure must be reported. The pointer becomes null, so release() does not close it
    // again.
    if (status >= 0 && d->format->pb)
        status = avio_closep(&d->format->pb);
    if (status < 0) {
        setError(error, QStringLiteral("Не удалось завершить MP4-файл %1 (%2)").arg(d->finalPath, avText(status)));
        d->release();
        return false;
    }
    const QString temp = d->tempPath;
    d->tempPath.clear(); // from here the file is complete; release() must not remove it
    d->release();
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(d->finalPath).constData()) != 0) {
        // Read before QFile::remove(), which could overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        setError(error, QStringLiteral("Не удалось сохранить %1 (%2)").arg(d->finalPath, reason));
        return false;
    }
    // The temporary file was created private to its owner; a video is an ordinary document.
    QFile::setPermissions(d->finalPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                            | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return true;
}
