#pragma once
// Pictures of a video object's stream, one after another in display order, as RGB32 images:
// libavcodec decodes (on its own threads), libswscale converts. A damaged packet is skipped as
// players do; a stream that yields no picture at all, or too many damaged packets in a row,
// fails with a reason. Not thread-safe: one thread uses one decoder.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Largest picture decoded (width × height).
    static constexpr qint64 kMaxPixels = qint64(8192) * 8192;

    // codec as dicom::VideoObject names it. *error gets a Russian reason without the prefix.
    bool open(const QByteArray& stream, const QString& codec, QString* error);
    // The next picture; false at the end of the stream (*error empty) or on failure (*error set).
    // A valid fit shrinks the picture into it at its own proportions (never enlarges): a player
    // scales here, on its decoding thread, rather than when it paints.
    bool next(QImage* picture, QString* error, QSize fit = QSize());

    QSize size() const;
    // Frames per second the stream itself declares; 0 when it declares none.
    double streamFrameRate() const;
    // Pictures handed out so far.
    int decoded() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
