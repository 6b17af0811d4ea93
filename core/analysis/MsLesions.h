#pragma once
// Multiple-sclerosis lesions measured by lines in patient space: the lesion record, the rule that
// joins a new line to a lesion already marked, the stored form and the texts of the list. Pure
// functions; the dialog only routes input to them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <array>

// One measured line through a lesion, its ends in patient millimetres.
struct MsLesionAxis {
    QVector3D a;
    QVector3D b;

    float length() const { return (b - a).length(); }
    QVector3D midpoint() const { return (a + b) / 2.0f; }
};

struct MsLesion {
    int id = 0;
    QList<MsLesionAxis> axes;
    int localisation = 0;
    bool enhancing = false;

    // a >= b >= c: the three longest axes; missing ones repeat the smaller measured one.
    std::array<double, 3> dimensionsMm() const;
    // The mean of the axes' midpoints.
    QVector3D center() const;
    double radiusMm() const { return dimensionsMm()[0] / 2.0; }
    // Ellipsoid pi/6 * a * b * c.
    double volumeMm3() const;
};

namespace analysis::mslesions {

// Index = the stored localisation number.
QStringList localisationNames();
int clampedLocalisation(int index);

// Stored lesion numbers above this are refused on load, so that the next number (largest + 1) and
// the numbers handed out after it stay far from the int range; no study holds a million lesions.
constexpr int kMaxLesionNumber = 1000000;
// Stored axis ends farther than this from the patient origin (100 m) are refused on load: no
// scanner places a patient there, and lengths and distances of such points overflow a float.
constexpr double kMaxCoordinateMm = 100000.0;

// How far a new line's midpoint may lie from a lesion's centre and still belong to it.
double joinDistanceMm(double newLengthMm, double largestMm);
// The list index of the lesion the line a-b joins (nearest qualifying centre, earlier on ties), or
// -1 for a new lesion. A line or lesion whose distance or size is not a finite number joins nothing.
int joinTarget(const QList<MsLesion>& lesions, const QVector3D& a, const QVector3D& b);

// The table's size cell ("10.0 × 6.0", with the small-lesion note).
QString sizeText(const MsLesion& lesion);

// The settings key of a study's list; empty when the UID is not of DICOM UID syntax (digits and
// dots, at most 64 characters), since other text could split the key into nested groups.
QString settingsKey(const QString& studyUid);

QByteArray toJson(const QList<MsLesion>& lesions);
// Lesions without axes or with a number below 1 or above kMaxLesionNumber are dropped; an axis with
// an end that is not finite or lies past kMaxCoordinateMm is dropped; anything but an array is
// empty. *nextId gets the largest number plus 1 (at least 1).
QList<MsLesion> fromJson(const QByteArray& json, int* nextId = nullptr);

// The rich-text summary under the table, with the McDonald hints.
QString summaryHtml(const QList<MsLesion>& lesions);
// One line per lesion between the count and the total; also the report-draft section's text.
QString plainText(const QList<MsLesion>& lesions);

} // namespace analysis::mslesions
