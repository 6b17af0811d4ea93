#pragma once
// Video objects: the elementary stream an MPEG-2, H.264 or HEVC transfer syntax keeps in the
// encapsulated Pixel Data, taken out whole (every fragment after the offset table, in order) with
// the picture size, frame count and frame time the file declares. What the file declares is not
// trusted: the stream and its fragments are bounded, and a file cut short is refused with a reason.

#include <QByteArray>
#include <QString>

namespace dicom {

struct VideoObject {
    bool ok = false;
    QString error; // «Видео не удалось декодировать: …» when !ok
    QString sopClassUid;
    QString transferSyntaxUid;
    QString codec; // FFmpeg's decoder name: "mpeg2video", "h264" or "hevc"
    int rows = 0;
    int columns = 0;
    int frames = 0;           // Number of Frames as declared
    double frameTimeMs = 0.0; // Frame Time, else from Cine Rate; 0 when the file names neither
    QByteArray stream;
};

namespace video {

// Largest stream taken out of a file, and most fragments it may be split into.
constexpr qint64 kMaxStreamBytes = qint64(1) << 30;
constexpr int kMaxFragments = 1 << 20;

// The decoder a video transfer syntax's stream is read with; empty for any other syntax.
QString codecOfTransferSyntax(const QString& transferSyntaxUid);
bool isVideoTransferSyntax(const QString& transferSyntaxUid);
// The video endoscopic, microscopic and photographic classes.
bool isVideoClass(const QString& sopClassUid);
// The transfer syntax of a file from its meta header alone; empty when unreadable.
QString transferSyntaxOfFile(const QString& path);
// True when the file's pixels are a video stream (its meta header is read, nothing more).
bool isVideoFile(const QString& path);

// The user-facing failure text for reason.
QString failureText(const QString& reason);

VideoObject readFile(const QString& path);

} // namespace video
} // namespace dicom
