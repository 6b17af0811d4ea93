#pragma once
// Reads an MP4 back with libavformat/libavcodec: stream facts, every frame decoded and counted,
// one chosen frame kept as an RGB32 picture.

#include <QImage>
#include <QString>

struct VideoProbe {
    bool ok = false;
    QString error;
    QString codec;
    int width = 0;
    int height = 0;
    double frameRate = 0.0;  // the stream's average frame rate
    double durationSec = 0.0; // the stream's duration
    int decodedFrames = 0;
    QImage keptFrame;
};

VideoProbe probeVideo(const QString& path, int keepFrame = 0);

// Mean absolute difference per channel of two equally sized pictures; -1 when the sizes differ.
double meanDifference(const QImage& a, const QImage& b);
