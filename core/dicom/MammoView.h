#pragma once

#include <QString>
#include <QStringList>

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

    // Reads the header of path (the pixels stay on disk).
    static bool read(const QString& path, MammoView* out, QString* error);

    // What the panel's corner shows: "R CC" on the first line; the presentation intent and
    // «Имплант» on the second. Empty when the file says none of them.
    QString cornerText() const;
};

} // namespace dicom
