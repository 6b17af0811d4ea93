#include "media/VideoInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The raw (elementary stream) demuxer of each codec; an MPEG-2 program stream (its pack header
// first) goes to the program stream demuxer.
const char* rawFormatOf(const QString& codec, const QByteArray& bytes)
{
    if (codec == QLatin1String("mpeg2video") && bytes.startsWith(QByteArray::fromHex("000001ba")))
        return "mpeg";
    if (codec == QLatin1String("h264"))
        return "h264";
    if (codec == QLatin1String("hevc"))
        return "hevc";
    if (codec == QLatin1String("mpeg2video"))
        return "mpegvideo";
    return nullptr;
}

} // namespace

VideoInput::~VideoInput()
{
    close();
}

QString VideoInput::errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

void VideoInput::quietLibraries()
{
    // A damaged stream makes the decoder report every broken slice; the log would drown.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

void VideoInput::close()
{
    if (m_format)
        avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_index = -1;
    m_pos = 0;
}

int VideoInput::readPacket(void* opaque, unsigned char* buffer, int size)
{
    auto* self = static_cast<VideoInput*>(opaque);
    const qint64 left = self->m_bytes.size() - self->m_pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = int(std::min<qint64>(left, size));
    std::memcpy(buffer, self->m_bytes.constData() + self->m_pos, size_t(n));
    self->m_pos += n;
    return n;
}

int64_t VideoInput::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<VideoInput*>(opaque);
    const qint64 size = self->m_bytes.size();
    qint64 to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = self->m_pos + offset;
        break;
    case SEEK_END:
        to = size + offset;
        break;
    default:
        return -1;
    }
    if (to < 0 || to > size)
        return -1;
    self->m_pos = to;
    return to;
}

bool VideoInput::openWith(const char* formatName, QString* error)
{
    close();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) {
        *error = QStringLiteral("не хватает памяти");
        return false;
    }
    m_io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &VideoInput::readPacket, nullptr, &VideoInput::seek);
    m_format = avformat_alloc_context();
    if (!m_io || !m_format) {
        if (!m_io)
            av_free(buffer);
        *error = QStringLiteral("не хватает памяти");
        close();
        return false;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_GENPTS;
    // The probe looks at the stream's start only: the first picture must not wait for a long scan.
    m_format->probesize = 2 << 20;
    m_format->max_analyze_duration = AV_TIME_BASE / 2;
    const AVInputFormat* forced = formatName ? av_find_input_format(formatName) : nullptr;
    int rc = avformat_open_input(&m_format, nullptr, forced, nullptr);
    if (rc < 0) {
        // avformat_open_input frees the context on failure, not the custom I/O.
        m_format = nullptr;
        *error = QStringLiteral("поток не распознан (%1)").arg(errorText(rc));
        close();
        return false;
    }
    rc = avformat_find_stream_info(m_format, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("в потоке не найдено сведений о видео (%1)").arg(errorText(rc));
        close();
        return false;
    }
    m_index = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_index < 0) {
        *error = QStringLiteral("в потоке нет видеодорожки");
        close();
        return false;
    }
    return true;
}

bool VideoInput::open(const QByteArray& stream, const QString& codec, QString* error)
{
    quietLibraries();
    m_bytes = stream;
    if (m_bytes.isEmpty()) {
        *error = QStringLiteral("видеопоток пуст");
        return false;
    }
    // The transfer syntax names the codec: its raw format first (the usual elementary stream),
    // then whatever the probe finds (a program or transport stream around it).
    const char* raw = rawFormatOf(codec, m_bytes);
    QString first;
    if (openWith(raw, &first))
        return true;
    QString second;
    if (raw && openWith(nullptr, &second))
        return true;
    *error = first;
    return false;
}

AVStream* VideoInput::videoStream() const
{
    return m_format && m_index >= 0 ? m_format->streams[m_index] : nullptr;
}
