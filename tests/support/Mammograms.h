#pragma once
// Digital mammograms (For Presentation) written by pydicom (make_mammogram.py) from a plan: view
// code, laterality, Patient Orientation, window and VOI LUT Function or a stored VOI table, pixel
// spacings and magnification, implant. Pixels are a ramp along the row, first + step * column.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace mammograms {

// Writes path; returns it, or an empty text with *error set.
QString write(const QString& path, const QJsonObject& plan, QString* error);

// Writes each (path, plan) in one run of the maker: a study of many views costs one start of Python.
bool writeMany(const QList<QPair<QString, QJsonObject>>& files, QString* error);

// The grey of the file's first row as numpy works it out from the file's VOI step (written by
// write() beside the file when the plan has a window or a table); empty when absent.
QByteArray expectedGrey(const QString& path);

} // namespace mammograms
