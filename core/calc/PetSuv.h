#pragma once
// Standardised uptake values of a PET series from what its files say: the factor that turns a
// pixel's modality value into SUVbw, SUL (lean body mass, Janmahasatian 2005) or SUVbsa (body
// surface area, Du Bois), worked out as the vendor-neutral QIBA FDG-PET/CT calculation does.
// A missing or doubtful input gives a reason, never a number: a wrong SUV reads like a right one.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>
#include <vector>

namespace radiocalc {

enum class SuvKind { BodyWeight, LeanBodyMass, BodySurfaceArea };

// "SUVbw", "SUL", "SUVbsa".
QString suvKindName(SuvKind kind);

// When one image of the series was acquired (Acquisition Date may be absent: the series date
// stands in for it).
struct PetImageTime {
    QDate date;
    QTime time;
};

// What the series' files say, as read; absent values are invalid dates and times, zeros and
// empty texts.
struct PetSuvInputs {
    QString units;              // (0054,1001): BQML, CNTS, GML …
    QString decayCorrection;    // (0054,1102): START, ADMIN, NONE
    QStringList correctedImage; // (0028,0051)
    QDate seriesDate;
    QTime seriesTime;
    QDateTime injectionDateTime; // Radiopharmaceutical Start DateTime
    QTime injectionTime;         // Radiopharmaceutical Start Time, on the series' day or the one before
    double totalDoseBq = 0.0;    // Radionuclide Total Dose
    double halfLifeSeconds = 0.0;
    double weightKg = 0.0;
    double heightM = 0.0;
    QString sex; // M, F
    // Philips' private scales for counts: SUVbw per count (7053,1000), Bq/ml per count (7053,1009).
    std::optional<double> vendorSuvScale;
    std::optional<double> vendorActivityScale;
    QList<PetImageTime> images; // in the series' order
};

struct PetSuvResult {
    bool ok = false;
    QString reason; // Russian, when not ok
    // True when the reason is the patient's weight alone: the viewer may ask for it.
    bool weightMissing = false;
    SuvKind kind = SuvKind::BodyWeight;
    // Pixel value (after the rescale) × factor = the SUV. One factor for the whole series, or one
    // per image when each image carries its own decay (Decay Correction NONE).
    double seriesFactor = 0.0;
    std::vector<double> imageFactors;
    double weightKg = 0.0;
    double doseBq = 0.0;       // as injected
    double normaliser = 0.0;   // kg of body weight or lean body mass, m² of body surface
    double decaySeconds = 0.0; // from injection to the series' reference time (START)

    double factor(int image) const
    {
        return image >= 0 && size_t(image) < imageFactors.size() ? imageFactors[size_t(image)] : seriesFactor;
    }
};

PetSuvResult suvFactors(const PetSuvInputs& inputs, SuvKind kind);

// Janmahasatian 2005: 9270·W / (6680 + 216·BMI) for men, 9270·W / (8780 + 244·BMI) for women; kg.
double leanBodyMassKg(double weightKg, double heightM, bool male);
// Du Bois 1916: 0.007184 · W^0.425 · H(cm)^0.725; m².
double bodySurfaceAreaM2(double weightKg, double heightM);

} // namespace radiocalc
