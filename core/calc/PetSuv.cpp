#include "calc/PetSuv.h"

#include <cmath>

namespace radiocalc {

namespace {

// An injection time without a date is taken on the reference day, or the day before when that
// day's clock reads later than the scan (a scan after midnight); a day-before reading longer than
// this is not a midnight crossing but a start time after the series.
constexpr qint64 kLongestOvernightUptakeSeconds = 12 * 3600;

QString unavailable(SuvKind kind, const QString& why)
{
    return QStringLiteral("%1 недоступно: %2").arg(kind == SuvKind::BodyWeight ? QStringLiteral("SUV") : suvKindName(kind), why);
}

PetSuvResult refused(SuvKind kind, const QString& why)
{
    PetSuvResult result;
    result.kind = kind;
    result.reason = unavailable(kind, why);
    return result;
}

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

QDateTime at(const QDate& date, const QTime& time) { return QDateTime(date, time, Qt::UTC); }

// The injection moment for a scan at reference, or an invalid one (why says so).
QDateTime injectionFor(const PetSuvInputs& in, const QDateTime& reference, QString* why)
{
    if (in.injectionDateTime.isValid()) {
        const QDateTime start = at(in.injectionDateTime.date(), in.injectionDateTime.time());
        if (start > reference) {
            *why = QStringLiteral("время введения позже времени серии");
            return {};
        }
        return start;
    }
    if (!in.injectionTime.isValid()) {
        *why = QStringLiteral("нет даты/времени введения");
        return {};
    }
    QDateTime start = at(reference.date(), in.injectionTime);
    if (start > reference) {
        start = start.addDays(-1);
        if (start.secsTo(reference) > kLongestOvernightUptakeSeconds) {
            *why = QStringLiteral("время введения позже времени серии");
            return {};
        }
    }
    return start;
}

} // namespace

QString suvKindName(SuvKind kind)
{
    switch (kind) {
    case SuvKind::LeanBodyMass:
        return QStringLiteral("SUL");
    case SuvKind::BodySurfaceArea:
        return QStringLiteral("SUVbsa");
    case SuvKind::BodyWeight:
        break;
    }
    return QStringLiteral("SUVbw");
}

double leanBodyMassKg(double weightKg, double heightM, bool male)
{
    if (!positive(weightKg) || !positive(heightM))
        return 0.0;
    const double bmi = weightKg / (heightM * heightM);
    return male ? 9270.0 * weightKg / (6680.0 + 216.0 * bmi) : 9270.0 * weightKg / (8780.0 + 244.0 * bmi);
}

double bodySurfaceAreaM2(double weightKg, double heightM)
{
    if (!positive(weightKg) || !positive(heightM))
        return 0.0;
    return 0.007184 * std::pow(weightKg, 0.425) * std::pow(heightM * 100.0, 0.725);
}

PetSuvResult suvFactors(const PetSuvInputs& in, SuvKind kind)
{
    const QString units = in.units.trimmed().toUpper();
    const QString decay = in.decayCorrection.trimmed().toUpper();

    // What turns a pixel into Bq/ml (activity), or straight into SUVbw (suvbw).
    double activityScale = 0.0;
    double suvbwScale = 0.0;
    if (units == QLatin1String("BQML"))
        activityScale = 1.0;
    else if (units == QLatin1String("GML"))
        suvbwScale = 1.0; // the file's SUV is taken for SUVbw
    else if (units == QLatin1String("CNTS")) {
        if (in.vendorSuvScale && positive(*in.vendorSuvScale))
            suvbwScale = *in.vendorSuvScale;
        else if (in.vendorActivityScale && positive(*in.vendorActivityScale))
            activityScale = *in.vendorActivityScale;
        else
            return refused(kind, QStringLiteral("единицы CNTS без коэффициента пересчёта производителя"));
    } else if (units.isEmpty())
        return refused(kind, QStringLiteral("нет единиц измерения (Units)"));
    else
        return refused(kind, QStringLiteral("единицы «%1» не поддерживаются").arg(in.units.trimmed()));

    if (decay != QLatin1String("START") && decay != QLatin1String("ADMIN") && decay != QLatin1String("NONE"))
        return refused(kind, decay.isEmpty() ? QStringLiteral("нет вида коррекции распада (Decay Correction)")
                                             : QStringLiteral("неизвестная коррекция распада «%1»").arg(in.decayCorrection.trimmed()));
    QStringList corrected;
    for (const QString& value : in.correctedImage)
        corrected << value.trimmed().toUpper();
    // Images not decay corrected (NONE) carry no DECY by definition; all must be attenuation corrected.
    if (!corrected.contains(QLatin1String("ATTN")) || (decay != QLatin1String("NONE") && !corrected.contains(QLatin1String("DECY"))))
        return refused(kind, QStringLiteral("нет коррекции ослабления и распада (Corrected Image без ATTN/DECY)"));

    PetSuvResult result;
    result.kind = kind;
    result.doseBq = in.totalDoseBq;
    // The dose left at each image's reference time: one time for the series, or one per image.
    std::vector<double> decayedDose; // empty when the factor needs no dose (suvbwScale)
    if (activityScale > 0.0) {
        if (!positive(in.totalDoseBq))
            return refused(kind, QStringLiteral("нет введённой активности (Radionuclide Total Dose)"));
        if (decay == QLatin1String("ADMIN")) {
            // Values already decayed back to the injection: the whole dose counts.
            decayedDose.push_back(in.totalDoseBq);
        } else {
            if (!positive(in.halfLifeSeconds))
                return refused(kind, QStringLiteral("нет периода полураспада"));
            std::vector<QDateTime> references;
            if (decay == QLatin1String("START")) {
                // The series time, or the earliest acquisition when the series was made later
                // (a reconstruction saved after the scan).
                QDateTime scan = in.seriesDate.isValid() && in.seriesTime.isValid() ? at(in.seriesDate, in.seriesTime) : QDateTime();
                for (const PetImageTime& image : in.images) {
                    const QDate day = image.date.isValid() ? image.date : in.seriesDate;
                    if (!day.isValid() || !image.time.isValid())
                        continue;
                    const QDateTime acquired = at(day, image.time);
                    if (!scan.isValid() || acquired < scan)
                        scan = acquired;
                }
                if (!scan.isValid())
                    return refused(kind, QStringLiteral("нет даты/времени серии"));
                references.push_back(scan);
            } else {
                // NONE: each image holds the activity of its own acquisition.
                if (in.images.isEmpty())
                    return refused(kind, QStringLiteral("нет времени получения изображений"));
                for (int i = 0; i < in.images.size(); ++i) {
                    const PetImageTime& image = in.images.at(i);
                    const QDate day = image.date.isValid() ? image.date : in.seriesDate;
                    if (!day.isValid() || !image.time.isValid())
                        return refused(kind, QStringLiteral("нет даты/времени получения изображения %1").arg(i + 1));
                    references.push_back(at(day, image.time));
                }
            }
            for (const QDateTime& reference : references) {
                QString why;
                const QDateTime start = injectionFor(in, reference, &why);
                if (!start.isValid())
                    return refused(kind, why);
                const double seconds = double(start.msecsTo(reference)) / 1000.0;
                if (decayedDose.empty())
                    result.decaySeconds = seconds;
                decayedDose.push_back(in.totalDoseBq * std::pow(2.0, -seconds / in.halfLifeSeconds));
            }
        }
    }

    if (!positive(in.weightKg)) {
        PetSuvResult missing = refused(kind, QStringLiteral("нет веса пациента"));
        missing.weightMissing = true;
        return missing;
    }
    result.weightKg = in.weightKg;
    // What divides the dose: grams of body or lean mass, or square centimetres of body surface.
    double normaliserPerDose = 0.0;
    switch (kind) {
    case SuvKind::BodyWeight:
        result.normaliser = in.weightKg;
        normaliserPerDose = in.weightKg * 1000.0;
        break;
    case SuvKind::LeanBodyMass:
    case SuvKind::BodySurfaceArea: {
        if (!positive(in.heightM) || in.heightM > 3.0)
            return refused(kind, QStringLiteral("нет роста пациента"));
        if (kind == SuvKind::BodySurfaceArea) {
            result.normaliser = bodySurfaceAreaM2(in.weightKg, in.heightM);
            normaliserPerDose = result.normaliser * 10000.0;
            break;
        }
        const QString sex = in.sex.trimmed().toUpper();
        if (sex != QLatin1String("M") && sex != QLatin1String("F"))
            return refused(kind, QStringLiteral("нет пола пациента"));
        result.normaliser = leanBodyMassKg(in.weightKg, in.heightM, sex == QLatin1String("M"));
        normaliserPerDose = result.normaliser * 1000.0;
        break;
    }
    }

    if (decayedDose.empty()) {
        // SUVbw from the file or the vendor: another kind rescales it by its normaliser.
        result.seriesFactor = suvbwScale * normaliserPerDose / (in.weightKg * 1000.0);
    } else {
        for (double dose : decayedDose)
            result.imageFactors.push_back(activityScale * normaliserPerDose / dose);
        result.seriesFactor = result.imageFactors.front();
        if (result.imageFactors.size() == 1)
            result.imageFactors.clear();
    }
    result.ok = true;
    return result;
}

} // namespace radiocalc
