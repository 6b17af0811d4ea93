#pragma once
// List thumbnails of documents, waveforms and videos: a PDF's first page, a CDA document's first
// lines on a page, a waveform's first strips on ECG paper, a video's first picture. Runs on any thread.

#include <QImage>
#include <QString>

namespace mediathumbnail {

// A size × size picture of the file, or a null image when the file is not such an object or
// cannot be read.
QImage render(const QString& filePath, int size);

} // namespace mediathumbnail
