#pragma once
// The four corner texts of an image panel and its side letters, as pure functions of the
// series texts and the shown row, so that the wording is tested without a widget.

#include "db/InstanceRow.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QString>

#include <optional>
#include <utility>

namespace cornertexts {

struct Texts {
    QString topLeft;
    QString topRight;
    QString bottomLeft;
    QString bottomRight;
};

struct SliceFacts {
    int index = 0; // 0-based
    int count = 0;
    double windowCentre = 0.0;
    double windowWidth = 0.0;
    double calibrationMmPerPixel = 0.0;
    // A PET panel's uptake lines (the value under the cursor and its inputs, or why there is
    // none), written above the window.
    QString suv;
};

Texts compose(const db::SeriesOverlayInfo& info, const db::InstanceRow& row, const SliceFacts& facts);

// One line naming the patient as the top-left corner does, with the study date and time as the
// top-right one writes them: "name  ·  ID: id  ·  dd.MM.yyyy HH:mm"; parts without text left out.
QString patientLine(const db::SeriesOverlayInfo& info);

// Property of a corner label holding the whole text it was given: a small panel shows only its
// first lines.
inline constexpr char kWholeTextProperty[] = "wholeCornerText";

// The text the top-left corner shows instead of the patient when a slice cannot be decoded.
QString decodeFailure(const QString& filePath, const QString& reason = QString());

// Letters for the left and right edges of the picture (R/L, A/P or H/F: the patient axis the
// screen's horizontal runs along most) once the image is turned clockwise by rotationDegrees and
// then flipped left to right; nothing when the row has no geometry.
std::optional<std::pair<QString, QString>> sideLetters(const db::InstanceRow& row, int rotationDegrees = 0,
                                                       bool flipped = false);

} // namespace cornertexts
