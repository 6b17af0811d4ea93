#pragma once
// The MPR window's measurements as the study keeps them: lengths, angles and areas drawn on any
// plane, straight or turned, as report measurements in patient millimetres (the volume's frame of
// reference), and saved ones drawn back on the straight plane they lie in.

#include "dicom/ReadingObjects.h"
#include "render/ImageSlicePlane.h"
#include "render/MprObliqueCut.h"
#include "render/MprVolume.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class MprViewportWidget;

namespace mprstudy {

// The name of the window's results in the reader's session.
inline QString kind() { return QStringLiteral("MPR"); }

// Where plane `plane`'s straight picture of slice `index` lies in patient space, its pixels as
// the measurements' scene units; invalid for a volume without patient geometry.
ImageSlicePlane straightPlane(const render::MprVolume& volume, int plane, int index);
// The same for a picture of an oblique frame (its units as the scene's).
ImageSlicePlane obliquePlane(const render::MprVolume& volume, const render::ObliqueFrame& frame);

// The lengths, angles and areas of the three planes that lie on a known plane, each with a
// tracking UID of its own (given here the first time, kept by the record after).
QList<dicom::reading::Measurement> results(const std::array<MprViewportWidget*, 3>& views,
                                           const QString& frameOfReferenceUid);

// Saved measurements in patient coordinates of this frame of reference (or none named) that lie
// in a straight slice of the volume, within half a slice, drawn there on their plane's viewport;
// one already drawn (its tracking UID) is not drawn twice. Returns how many were drawn.
int restore(const std::array<MprViewportWidget*, 3>& views, const render::MprVolume& volume,
            const QList<dicom::reading::Measurement>& saved, const QString& frameOfReferenceUid);

// A measurement on an image (points in its pixels) put in patient space on the image's plane, as
// the planes' measurements are kept; unchanged when it is in space already, none when the image's
// plane is not known.
std::optional<dicom::reading::Measurement> inSpace(const dicom::reading::Measurement& m,
                                                   const std::function<ImageSlicePlane(const QString& sopInstanceUid)>& planeOf,
                                                   const QString& frameOfReferenceUid);

} // namespace mprstudy
