/*
 * Saves a video object as MP4 by one of two routes that share a single output guard. The stream
 * copy moves packets from the demuxer to the muxer with new time stamps; the re-encode pulls
 * decoded pictures, converts them to YUV 4:2:0, encodes them and muxes the result. Both routes
 * need the same order of calls on the output: open it, fill in the codec parameters and time base,
 * begin, write packets, finish. The re-encode runs when the caller forbids copying, or when the
 * muxer turned down the header or the very first packet; other copy errors go straight back to the
 * caller.
 */
#include "media/VideoMp4Export.h"

#include "media/VideoDecoder.h"
#include "media/VideoInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

namespace videomp4 {

namespace {

// One MP4 being written under its temporary name; everything is freed (and the file removed
// unless finished) when it goes.
struct Mp4Out {
    // Owned here. The stream belongs to the format context and is freed with it.
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    QString temp;
    // Set only after the rename has succeeded, so an early return on an error path leaves the
    // removal of the temporary file to the destructor.
    bool finished = false;

    ~Mp4Out()
    {
        // Freeing the context does not close its file, so the file is closed first. After a
        // successful finish() the pointer is already null and this is skipped.
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        if (!finished && !temp.isEmpty())
            QFile::remove(temp);
    }

    bool open(const QString& finalPath, QString* error)
    {
        const QFileInfo info(finalPath);
        // The temporary file sits in the target's own directory, so the final rename stays on one
        // file system and copies no data. The UUID keeps two exports to the same target apart.
        temp = info.absoluteDir().filePath(QStringLiteral(".%1.%2.part").arg(info.fileName(),
                                                                              QUuid::createUuid().toString(QUuid::Id128)));
        const QByteArray name = QFile::encodeName(temp);
        // The format is named outright because the .part ending tells libavformat nothing about
        // the container.
        if (avformat_alloc_output_context2(&format, nullptr, "mp4", name.constData()) < 0 || !format
            || !(stream = avformat_new_stream(format, nullptr))) {
            *error = QStringLiteral("не хватает памяти");
            return false;
        }
        return true;
    }

    // Writes the header, so the stream's codec parameters and wanted time base must be set before
    // this call. The muxer may replace the time base here; read it again afterwards.
    bool begin(QString* error)
    {
        int rc = avio_open(&format->pb, QFile::encodeName(temp).constData(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            *error = QStringLiteral("файл не создаётся (%1)").arg(VideoInput::errorText(rc));
            return false;
        }
        rc = avformat_write_header(format, nullptr);
        if (rc < 0) {
            *error = QStringLiteral("формат MP4 не принял поток (%1)").arg(VideoInput::errorText(rc));
            return false;
        }
        return true;
    }

    bool finish(const QString& finalPath, QString* error)
    {
        // The trailer holds the index without which the MP4 cannot be played. Closing comes next
        // and is checked too, because buffered data may meet a full disk only then. The rename
        // comes last, so the chosen name only ever receives a completed file.
        int rc = av_write_trailer(format);
        if (rc >= 0)
            rc = avio_closep(&format->pb);
        if (rc < 0) {
            *error = QStringLiteral("файл не дописан (%1)").arg(VideoInput::errorText(rc));
            return false;
        }
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(finalPath).constData()) != 0) {
            *error = QStringLiteral("файл не удалось назвать «%1»").arg(finalPath);
            return false;
        }
        finished = true;
        return true;
    }
};

// The object's own frame time wins: 40 ms gives 1000 / 40 = 25, that is 25/1. Without it the
// stream's average rate is taken, then its base rate, then 25 as a last resort, so the result is
// positive and can be inverted into a time base.
AVRational frameRateOf(const dicom::VideoObject& video, const AVStream* in)
{
    if (video.frameTimeMs > 0.0)
        return av_d2q(1000.0 / video.frameTimeMs, 100000);
    if (in && in->avg_frame_rate.num > 0 && in->avg_frame_rate.den > 0)
        return in->avg_frame_rate;
    if (in && in->r_frame_rate.num > 0 && in->r_frame_rate.den > 0)
        return in->r_frame_rate;
    return AVRational{25, 1};
}

// The stream's packets into the MP4 as they are. *refused is set when the muxer would not take
// the stream at all (then a re-encode may still save it).
Result copyStream(const dicom::VideoObject& video, const QString& path, bool* refused)
{
    Result r;
    *refused = false;
    // A stream that cannot be opened leaves *refused false, so save() reports this error and does
    // not try to re-encode.
    VideoInput input;
    if (!input.open(video.stream, video.codec, &r.error))
        return r;
    const AVStream* in = input.videoStream();
    Mp4Out out;
    if (!out.open(path, &r.error))
        return r;
    if (avcodec_parameters_copy(out.stream->codecpar, in->codecpar) < 0) {
        r.error = QStringLiteral("не хватает памяти");
        return r;
    }
    // The tag carried over from the source container may mean nothing in MP4; zero lets the muxer
    // choose its own.
    out.stream->codecpar->codec_tag = 0;
    // Players on other systems look for HEVC under this tag.
    if (in->codecpar->codec_id == AV_CODEC_ID_HEVC)
        out.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    const AVRational rate = frameRateOf(video, in);
    out.stream->avg_frame_rate = rate;
    // One tick per frame is only a request: the header written by begin() may settle on a finer
    // time base, which is why the step below is computed after it.
    out.stream->time_base = av_inv_q(rate);
    if (!out.begin(&r.error)) {
        *refused = true;
        return r;
    }
    // Elementary streams carry no time stamps of their own that a container can use: each packet
    // gets its place in decoding order, and keeps the display delay the demuxer worked out.
    const int64_t step = av_rescale_q(1, av_inv_q(rate), out.stream->time_base);
    AVPacket* packet = av_packet_alloc();
    int64_t index = 0;
    int rc = 0;
    while (packet && (rc = av_read_frame(input.format(), packet)) >= 0) {
        if (packet->stream_index != input.videoIndex()) {
            av_packet_unref(packet);
            continue;
        }
        // The delay is the distance between decoding and display of reordered pictures, converted
        // from the demuxer's time base to the muxer's. It stays 0 when either stamp is absent.
        int64_t delay = 0;
        if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts > packet->dts)
            delay = av_rescale_q(packet->pts - packet->dts, in->time_base, out.stream->time_base);
        packet->stream_index = 0;
        // At 25 frames per second and a muxer time base of 1/12800 a step is 512, so the packets
        // get decoding times 0, 512, 1024 and so on. A picture displayed two frames after its
        // decoding gets a delay of 1024 on top.
        packet->dts = index * step;
        packet->pts = packet->dts + delay;
        packet->duration = step;
        // The byte position belonged to the source and says nothing about the new file.
        packet->pos = -1;
        ++index;
        rc = av_interleaved_write_frame(out.format, packet);
        av_packet_unref(packet);
        // The index is already advanced, so 1 means that the first packet failed: the muxer
        // rejects the stream as such. A failure further on, such as a full disk, would hit a
        // re-encode as well and is simply reported.
        if (rc < 0) {
            *refused = index == 1;
            r.error = QStringLiteral("кадр %1 не записан (%2)").arg(index).arg(VideoInput::errorText(rc));
            av_packet_free(&packet);
            return r;
        }
    }
    av_packet_free(&packet);
    if (index == 0) {
        r.error = QStringLiteral("в потоке нет ни одного кадра");
        return r;
    }
    if (!out.finish(path, &r.error))
        return r;
    r.ok = true;
    r.frames = index;
    r.method = Method::StreamCopy;
    return r;
}

// Decoded and encoded again as H.264 (MPEG-4 Part 2 where no H.264 encoder is built in).
Result reencode(const dicom::VideoObject& video, const QString& path)
{
    Result r;
    r.method = Method::Reencoded;
    VideoDecoder decoder;
    if (!decoder.open(video.stream, video.codec, &r.error))
        return r;
    // 4:2:0 pictures need even sides: an odd last row or column is left out.
    const QSize size(decoder.size().width() & ~1, decoder.size().height() & ~1);
    // Clearing the lowest bit turns 641 x 481 into 640 x 480, but a side of 1 into 0, which no
    // encoder can take.
    if (size.width() < 2 || size.height() < 2) {
        r.error = QStringLiteral("недопустимый размер кадра");
        return r;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    Mp4Out out;
    // A missing encoder skips open() and leaves the error empty; that is how the two failures are
    // told apart.
    if (!codec || !out.open(path, &r.error)) {
        if (r.error.isEmpty())
            r.error = QStringLiteral("нет кодировщика видео");
        return r;
    }
    AVRational rate = frameRateOf(video, nullptr);
    if (video.frameTimeMs <= 0.0 && decoder.streamFrameRate() > 0.0)
        rate = av_d2q(decoder.streamFrameRate(), 100000);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    // Captures by reference and accepts null pointers, so it fits every exit from here on,
    // whatever has been allocated by then. The output file is left to its own destructor.
    auto cleanup = [&] {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
    };
    if (!enc || !frame || !packet) {
        cleanup();
        r.error = QStringLiteral("не хватает памяти");
        return r;
    }
    enc->width = size.width();
    enc->height = size.height();
    // One tick is one frame, so a frame's time stamp is simply its number.
    enc->time_base = av_inv_q(rate);
    enc->framerate = rate;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->gop_size = 30;
    // MP4 keeps the codec's parameter sets in the file header rather than in the packets. The flag
    // works only if set before the encoder is opened.
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The result is not looked at: an encoder without this option goes on with its defaults.
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0 || avcodec_parameters_from_context(out.stream->codecpar, enc) < 0) {
        cleanup();
        r.error = QStringLiteral("кодировщик не открылся (%1)").arg(VideoInput::errorText(rc));
        return r;
    }
    out.stream->time_base = enc->time_base;
    out.stream->avg_frame_rate = rate;
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    // The buffer is sized from the format and sides set just above. begin() leaves a reason of its
    // own, so an empty error afterwards means the allocation failed.
    if (av_frame_get_buffer(frame, 0) < 0 || !out.begin(&r.error)) {
        cleanup();
        if (r.error.isEmpty())
            r.error = QStringLiteral("не хватает памяти");
        return r;
    }
    // Both sides have the same size, so only the pixel layout is converted.
    sws = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(), AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Hands one frame to the encoder and writes out all packets it has ready. An encoder may hold
    // frames back, so none or several can come; EAGAIN means it wants more input, EOF that it is
    // emptied. A null frame starts the emptying.
    auto drain = [&](const AVFrame* in) {
        int s = avcodec_send_frame(enc, in);
        while (s >= 0) {
            s = avcodec_receive_packet(enc, packet);
            if (s == AVERROR(EAGAIN) || s == AVERROR_EOF)
                return true;
            if (s < 0)
                break;
            // The encoder counts in frames, the muxer in its own units: frame 3 at 25 per second
            // becomes 1536 in a 1/12800 time base.
            av_packet_rescale_ts(packet, enc->time_base, out.stream->time_base);
            packet->stream_index = 0;
            s = av_interleaved_write_frame(out.format, packet);
            av_packet_unref(packet);
        }
        r.error = QStringLiteral("кадр не записан (%1)").arg(VideoInput::errorText(s));
        return false;
    };
    QImage picture;
    QString why;
    int64_t index = 0;
    bool ok = sws != nullptr;
    while (ok && decoder.next(&picture, &why)) {
        if (picture.size().width() < size.width() || picture.size().height() < size.height())
            continue; // a picture of another size than the stream's is left out
        // The encoder may still refer to the previous picture's buffer; writing into it would
        // alter a frame that is waiting to be encoded.
        ok = av_frame_make_writable(frame) >= 0;
        const uint8_t* src[4] = {picture.constBits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
        if (ok) {
            sws_scale(sws, src, strides, 0, size.height(), frame->data, frame->linesize);
            // Counts the frames sent, not the pictures decoded, so a picture left out above makes
            // no gap in time.
            frame->pts = index++;
            ok = drain(frame);
        }
    }
    // A decoding error fails the whole export, so a shortened video is not passed off as complete.
    if (ok && !why.isEmpty()) {
        r.error = why;
        ok = false;
    }
    // Without this flush the frames still held in the encoder would be missing from the end of the
    // file.
    if (ok)
        ok = drain(nullptr);
    cleanup();
    if (!ok)
        return r;
    if (index == 0) {
        r.error = QStringLiteral("в потоке нет ни одного кадра");
        return r;
    }
    if (!out.finish(path, &r.error))
        return r;
    r.ok = true;
    r.frames = index;
    return r;
}

} // namespace

// Every call ends in one Result. When a copy is refused, its output guard has already removed its
// temporary file by the time the re-encode starts with a new one.
Result save(const dicom::VideoObject& video, const QString& path, bool allowCopy)
{
    VideoInput::quietLibraries();
    if (!video.ok) {
        Result r;
        r.error = video.error;
        return r;
    }
    if (allowCopy) {
        bool refused = false;
        Result copied = copyStream(video, path, &refused);
        if (copied.ok || !refused)
            return copied;
    }
    return reencode(video, path);
}

Result saveFile(const QString& dicomPath, const QString& path)
{
    return save(dicom::video::readFile(dicomPath), path);
}

} // namespace videomp4
