#pragma once
// Where one displayed image lies in patient space, and the two constructions the reference lines
// and the pixel/patient mapping need: the line where two image planes meet, and that line clipped
// to one image.

#include "db/InstanceRow.h"

#include <QLineF>
#include <QVector3D>

#include <optional>
#include <utility>

struct ImageSlicePlane {
    QVector3D origin;          // centre of the first pixel, mm
    QVector3D rowDirection;    // unit; the column index grows along it
    QVector3D columnDirection; // unit; the row index grows along it
    QVector3D normal;          // unit; rowDirection x columnDirection
    double spacingX = 1.0;     // mm per pixel along rowDirection
    double spacingY = 1.0;     // mm per pixel along columnDirection
    int width = 0;
    int height = 0;
    bool valid = false;
};

// Invalid without spatial information, with a width or height of 0, or with a degenerate
// orientation. Missing or non-positive pixel spacing counts as 1 mm.
ImageSlicePlane slicePlaneFromInstance(const db::InstanceRow& row, int width, int height);

// The line where two planes meet: its point nearest the patient origin and its unit direction.
// Empty for parallel or identical planes.
std::optional<std::pair<QVector3D, QVector3D>> intersectSlicePlanes(const ImageSlicePlane& a, const ImageSlicePlane& b);

// The part of a line inside the image rectangle [0, width] x [0, height], in image pixels. Empty
// when the line misses the image or runs along the plane's normal.
std::optional<QLineF> clipLineToSlicePlane(const ImageSlicePlane& plane, const std::pair<QVector3D, QVector3D>& line);
