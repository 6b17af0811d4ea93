#pragma once
// The four corner texts of an image panel and its R/L side letters, as pure functions of the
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

// Letters for the left and right image edges, or nothing when the row gives no usable
// left-right direction (no geometry, or a row direction with |x| < 0.3).
std::optional<std::pair<QString, QString>> sideLetters(const db::InstanceRow& row);

} // namespace cornertexts
