#pragma once
// What kind of object a stored DICOM instance is, for the lists that show it: images are shown,
// the other objects an archive keeps (reports, key object notes, presentation states,
// segmentations, RT plans and structures, documents, waveforms, videos) are listed by their kind and
// never handed to a slice renderer.

#include <QString>

namespace dicom {

// The short kind of a non-image object ("SR", "KOS", "PR", "SEG", "RTSTRUCT", "RTPLAN", "PDF",
// "ECG" …); empty for an image. Known classes decide by their UID (an RT Dose has pixels and is an
// image; a segmentation has pixels and is not); an unknown class without pixels is listed under
// its modality.
QString nonImageKind(const QString& sopClassUid, const QString& modality, bool hasPixels);

} // namespace dicom
