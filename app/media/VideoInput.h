#pragma once
// A video object's elementary stream opened by libavformat straight from memory (a custom I/O
// context over the bytes, no temporary file): the container is probed, and when the probe finds
// nothing the raw format of the transfer syntax's codec is used. Shared by the decoder and the
// MP4 export.

#include <QByteArray>
#include <QString>

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

class VideoInput {
public:
    VideoInput() = default;
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    // codec: "mpeg2video", "h264" or "hevc" (the transfer syntax's). On failure *error gets a
    // Russian reason (without the «Видео не удалось декодировать» prefix).
    bool open(const QByteArray& stream, const QString& codec, QString* error);

    AVFormatContext* format() const { return m_format; }
    AVStream* videoStream() const;
    int videoIndex() const { return m_index; }

    // FFmpeg's text for an error code.
    static QString errorText(int code);
    // Once per process: FFmpeg's own log limited to errors.
    static void quietLibraries();

private:
    bool openWith(const char* formatName, QString* error);
    void close();

    QByteArray m_bytes;
    qint64 m_pos = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    int m_index = -1;

    static int readPacket(void* opaque, unsigned char* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
};
