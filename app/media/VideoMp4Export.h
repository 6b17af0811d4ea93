#pragma once
// A video object saved as an MP4 file. The stream goes into the MP4 as it is (stream copy: no
// picture is decoded or encoded, nothing is lost); only a stream the MP4 muxer refuses is decoded
// and encoded again as H.264. The file is written under a temporary sibling name and renamed
// when finished, so a failed export leaves nothing under the chosen name. Runs on any thread.

#include "dicom/VideoFile.h"

#include <QString>

namespace videomp4 {

enum class Method { StreamCopy, Reencoded };

struct Result {
    bool ok = false;
    QString error; // Russian reason when !ok
    Method method = Method::StreamCopy;
    qint64 frames = 0;
};

// allowCopy false goes straight to the re-encode (what a stream the muxer refuses gets).
Result save(const dicom::VideoObject& video, const QString& path, bool allowCopy = true);
// The file read, then saved.
Result saveFile(const QString& dicomPath, const QString& path);

} // namespace videomp4
