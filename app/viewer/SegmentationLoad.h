#pragma once
// Reading a segmentation series for the viewer, off the GUI thread: a SEG as it is; an RT
// Structure Set filled on the grid of the images it outlines (the series it names, else the
// study's series of its frame of reference whose planes lie parallel to its contours, the one with
// the most slices, else a grid of the contours' own).

#include "dicom/Segmentation.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace segload {

inline const QString kSegKind = QStringLiteral("SEG");
inline const QString kRtStructKind = QStringLiteral("RTSTRUCT");

// The series kinds the viewer draws as a segmentation.
inline bool isSegmentationKind(const QString& kind)
{
    return kind == kSegKind || kind == kRtStructKind;
}

struct Request {
    QString kind{};
    QString seriesUid{};
    QString description{};
    // The series' files, in order; the first that reads is taken.
    QStringList files{};
    // The archive (read on the job's own connection) and the study, for a structure set's images.
    QString archivePath{};
    QString studyUid{};
};

struct Result {
    std::shared_ptr<const dicom::seg::Segmentation> segmentation{};
    // Each segment's volume, in the segmentation's order.
    QVector<double> volumesMl{};
    // Why nothing can be shown; empty on success.
    QString error{};
};

// Runs on any thread; reads files and the archive, never touches widgets.
Result load(const Request& request);

} // namespace segload
