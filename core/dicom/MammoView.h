#pragma once

#include <QString>
#include <QStringList>

class DcmItem;

namespace dicom {

// How a mammogram was taken, as its data set codes it: never guessed from descriptions, which
// differ from one site and one device to the next.
struct MammoView {
    QString laterality;         // "R", "L", "B" or empty: Image Laterality, else Laterality
    QString view;               // "CC", "MLO", "ML", "LM", "LMO", "FB", "SIO", "ISO", "XCCL", "XCCM" or empty
    QString intent;             // Presentation Intent Type as written ("FOR PRESENTATION" …)
    bool implant = false;       // Breast Implant Present is YES
    QStringList patientOrientation; // the directions of the rows and of the columns ("A", "FR" …)
    // Estimated Radiographic Magnification Factor: sizes at the detector over sizes at the breast;
    // 0 when absent or not positive.
    double magnificationFactor = 0.0;

    // The short name of a view code in SNOMED CT or its older SNOMED RT form; empty for codes
    // that are not a mammography view.
    static QString viewFromCode(const QString& codeValue, const QString& scheme);

    // The edge of the image the chest wall lies on, from Patient Orientation: the row direction
    // of a mammogram points to the nipple (A) or to the chest wall (P). -1 the first column's
    // edge (left as stored), +1 the last column's, 0 when the orientation does not say.
    static int chestWallEdge(const QStringList& patientOrientation);

    // Reads the header of path (the pixels stay on disk).
    static bool read(const QString& path, MammoView* out, QString* error);
    // The same from a data set already read (the import's summary reads it once).
    static MammoView fromDataSet(DcmItem& dataSet);

    // What the panel's corner shows: "R CC" on the first line; the presentation intent and
    // «Имплант» on the second. Empty when the file says none of them.
    QString cornerText() const;
};

} // namespace dicom
