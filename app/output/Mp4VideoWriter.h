#pragma once
// H.264 video in an MP4 file from equally sized RGB32 frames: open, write frames, close.
// Written on FFmpeg (libavformat, libavcodec with libx264, libswscale). The file is written under
// a temporary sibling name and only takes its final name when close() has finished it, so a
// failed or abandoned video never leaves a broken file under the name the user chose.

#include <QImage>
#include <QString>

#include <memory>

class Mp4VideoWriter {
public:
    Mp4VideoWriter();
    ~Mp4VideoWriter();
    Mp4VideoWriter(const Mp4VideoWriter&) = delete;
    Mp4VideoWriter& operator=(const Mp4VideoWriter&) = delete;

    // width and height even, fps at least 1, bit rate in bits per second.
    bool open(const QString& path, int width, int height, int fps, int bitRate, QString* error = nullptr);
    // frame: RGB32, exactly the size given to open().
    bool writeFrame(const QImage& frame, QString* error = nullptr);
    // Flushes the encoder, finishes the file and gives it its final name.
    bool close(QString* error = nullptr);

    // Duration of one frame in 100-nanosecond units (10 000 000 / fps), and frames written so far.
    qint64 frameDuration() const;
    qint64 frameIndex() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
