#include "support/TestMain.h"

#include "calc/PetSuv.h"

#include <QTest>

#include <cmath>
#include <functional>

using namespace radiocalc;

namespace {

// F-18: 109.77 min. 370 MBq at 10:00, 75 kg, 1.80 m, the series at 11:00 (3600 s of decay):
// 2^(-3600/6586.2) = 0.684633, 370e6 · 0.684633 = 253.314e6 Bq left, 75000 g / 253.314e6 Bq.
constexpr double kHalfLife = 6586.2;
constexpr double kDose = 370e6;
constexpr double kBwAt3600 = 75000.0 / (370e6 * 0.6846329);
const QDate kDay(2026, 3, 2);

PetSuvInputs fdg()
{
    PetSuvInputs in;
    in.units = QStringLiteral("BQML");
    in.decayCorrection = QStringLiteral("START");
    in.correctedImage = {QStringLiteral("DECY"), QStringLiteral("ATTN"), QStringLiteral("SCAT")};
    in.seriesDate = kDay;
    in.seriesTime = QTime(11, 0);
    in.injectionTime = QTime(10, 0);
    in.totalDoseBq = kDose;
    in.halfLifeSeconds = kHalfLife;
    in.weightKg = 75.0;
    in.heightM = 1.80;
    in.sex = QStringLiteral("M");
    in.images = {{kDay, QTime(11, 0)}, {kDay, QTime(11, 2)}};
    return in;
}

} // namespace

class PetSuvTest : public QObject {
    Q_OBJECT

private slots:
    void factorsWorkedByHand()
    {
        struct Row {
            const char* name;
            std::function<void(PetSuvInputs&)> change;
            SuvKind kind;
            double factor;      // series factor
            double lastImage;   // factor of the last image (the series one when not per image)
        };
        // BMI 75/1.8² = 23.148: men 9270·75/(6680 + 216·23.148) = 59.525 kg, women
        // 9270·75/(8780 + 244·23.148) = 48.187 kg. Du Bois 0.007184·75^0.425·180^0.725 = 1.94241 m².
        const double left3600 = 370e6 * 0.6846329;
        const Row rows[] = {
            {"START: series time", [](PetSuvInputs&) {}, SuvKind::BodyWeight, kBwAt3600, kBwAt3600},
            {"START: an acquisition before the series time counts",
             [](PetSuvInputs& in) { in.seriesTime = QTime(11, 30); in.images = {{kDay, QTime(11, 5)}, {kDay, QTime(11, 0)}}; },
             SuvKind::BodyWeight, kBwAt3600, kBwAt3600},
            {"START: injected 23:30 the evening before a 00:30 series",
             [](PetSuvInputs& in) { in.injectionTime = QTime(23, 30); in.seriesTime = QTime(0, 30); in.images = {{kDay, QTime(0, 30)}}; },
             SuvKind::BodyWeight, kBwAt3600, kBwAt3600},
            {"START: injection date and time",
             [](PetSuvInputs& in) { in.injectionTime = QTime(); in.injectionDateTime = QDateTime(kDay.addDays(-1), QTime(23, 0)); in.seriesTime = QTime(0, 0); in.images = {}; },
             SuvKind::BodyWeight, kBwAt3600, kBwAt3600},
            {"ADMIN: no decay, the whole dose", [](PetSuvInputs& in) { in.decayCorrection = QStringLiteral("ADMIN"); },
             SuvKind::BodyWeight, 75000.0 / kDose, 75000.0 / kDose},
            // 11:10 is 4200 s after the injection: 2^(-4200/6586.2) = 0.6427381.
            {"NONE: each image decays to its own acquisition",
             [](PetSuvInputs& in) { in.decayCorrection = QStringLiteral("NONE"); in.correctedImage = {QStringLiteral("ATTN")};
                                    in.images = {{kDay, QTime(11, 0)}, {QDate(), QTime(11, 10)}}; },
             SuvKind::BodyWeight, kBwAt3600, 75000.0 / (370e6 * 0.6427381)},
            {"SUL, man", [](PetSuvInputs&) {}, SuvKind::LeanBodyMass, 59524.83 / left3600, 59524.83 / left3600},
            {"SUL, woman", [](PetSuvInputs& in) { in.sex = QStringLiteral("F"); }, SuvKind::LeanBodyMass, 48187.06 / left3600,
             48187.06 / left3600},
            {"SUVbsa, cm² per ml", [](PetSuvInputs&) {}, SuvKind::BodySurfaceArea, 19424.06 / left3600, 19424.06 / left3600},
            {"GML is SUVbw already", [](PetSuvInputs& in) { in.units = QStringLiteral("GML"); in.totalDoseBq = 0; }, SuvKind::BodyWeight,
             1.0, 1.0},
            {"GML to SUL", [](PetSuvInputs& in) { in.units = QStringLiteral("GML"); }, SuvKind::LeanBodyMass, 59.52483 / 75.0,
             59.52483 / 75.0},
            {"CNTS with the vendor's SUV scale",
             [](PetSuvInputs& in) { in.units = QStringLiteral("CNTS"); in.vendorSuvScale = 0.000123; }, SuvKind::BodyWeight, 0.000123,
             0.000123},
            {"CNTS with the vendor's activity scale",
             [](PetSuvInputs& in) { in.units = QStringLiteral("CNTS"); in.vendorActivityScale = 2.5; }, SuvKind::BodyWeight,
             2.5 * kBwAt3600, 2.5 * kBwAt3600},
        };
        for (const Row& row : rows) {
            PetSuvInputs in = fdg();
            row.change(in);
            const PetSuvResult result = suvFactors(in, row.kind);
            QVERIFY2(result.ok, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(row.name), result.reason)));
            QVERIFY2(std::abs(result.seriesFactor / row.factor - 1.0) < 2e-6,
                     qPrintable(QStringLiteral("%1: %2 vs %3").arg(QLatin1String(row.name)).arg(result.seriesFactor).arg(row.factor)));
            const double last = result.factor(int(in.images.size()) - 1);
            QVERIFY2(std::abs(last / row.lastImage - 1.0) < 2e-6, row.name);
        }
        QVERIFY(std::abs(suvFactors(fdg(), SuvKind::BodyWeight).decaySeconds - 3600.0) < 1e-6);
    }

    void refusalsSayWhy()
    {
        struct Row {
            std::function<void(PetSuvInputs&)> change;
            SuvKind kind;
            const char* reason;
        };
        const Row rows[] = {
            {[](PetSuvInputs& in) { in.injectionTime = QTime(); }, SuvKind::BodyWeight, "SUV недоступно: нет даты/времени введения"},
            // 12:00 on a series at 11:00: the evening before would be 23 h of uptake, not a midnight.
            {[](PetSuvInputs& in) { in.injectionTime = QTime(12, 0); }, SuvKind::BodyWeight,
             "SUV недоступно: время введения позже времени серии"},
            {[](PetSuvInputs& in) { in.injectionDateTime = QDateTime(kDay, QTime(11, 1)); }, SuvKind::BodyWeight,
             "SUV недоступно: время введения позже времени серии"},
            {[](PetSuvInputs& in) { in.weightKg = 0; }, SuvKind::BodyWeight, "SUV недоступно: нет веса пациента"},
            {[](PetSuvInputs& in) { in.totalDoseBq = 0; }, SuvKind::BodyWeight,
             "SUV недоступно: нет введённой активности (Radionuclide Total Dose)"},
            {[](PetSuvInputs& in) { in.halfLifeSeconds = 0; }, SuvKind::BodyWeight, "SUV недоступно: нет периода полураспада"},
            {[](PetSuvInputs& in) { in.units = QStringLiteral("CNTS"); }, SuvKind::BodyWeight,
             "SUV недоступно: единицы CNTS без коэффициента пересчёта производителя"},
            {[](PetSuvInputs& in) { in.units = QStringLiteral("PROPCNTS"); }, SuvKind::BodyWeight,
             "SUV недоступно: единицы «PROPCNTS» не поддерживаются"},
            {[](PetSuvInputs& in) { in.correctedImage = {QStringLiteral("ATTN")}; }, SuvKind::BodyWeight,
             "SUV недоступно: нет коррекции ослабления и распада (Corrected Image без ATTN/DECY)"},
            {[](PetSuvInputs& in) { in.decayCorrection = QString(); }, SuvKind::BodyWeight,
             "SUV недоступно: нет вида коррекции распада (Decay Correction)"},
            {[](PetSuvInputs& in) { in.seriesDate = QDate(); in.images = {}; }, SuvKind::BodyWeight,
             "SUV недоступно: нет даты/времени серии"},
            {[](PetSuvInputs& in) { in.decayCorrection = QStringLiteral("NONE"); in.images[1].time = QTime(); }, SuvKind::BodyWeight,
             "SUV недоступно: нет даты/времени получения изображения 2"},
            {[](PetSuvInputs& in) { in.heightM = 0; }, SuvKind::LeanBodyMass, "SUL недоступно: нет роста пациента"},
            {[](PetSuvInputs& in) { in.sex = QStringLiteral("O"); }, SuvKind::LeanBodyMass, "SUL недоступно: нет пола пациента"},
            {[](PetSuvInputs& in) { in.heightM = 0; }, SuvKind::BodySurfaceArea, "SUVbsa недоступно: нет роста пациента"},
        };
        for (const Row& row : rows) {
            PetSuvInputs in = fdg();
            row.change(in);
            const PetSuvResult result = suvFactors(in, row.kind);
            QVERIFY(!result.ok);
            QCOMPARE(result.seriesFactor, 0.0);
            QCOMPARE(result.reason, QString::fromUtf8(row.reason));
            QCOMPARE(result.weightMissing, result.reason.endsWith(QStringLiteral("нет веса пациента")));
        }
    }

    void bodyMeasures()
    {
        QVERIFY(std::abs(leanBodyMassKg(75, 1.80, true) - 59.5248) < 1e-3);
        QVERIFY(std::abs(leanBodyMassKg(75, 1.80, false) - 48.1871) < 1e-3);
        QVERIFY(std::abs(bodySurfaceAreaM2(75, 1.80) - 1.94241) < 1e-4);
        QCOMPARE(leanBodyMassKg(0, 1.8, true), 0.0);
        QCOMPARE(suvKindName(SuvKind::LeanBodyMass), QStringLiteral("SUL"));
    }
};

QW_TEST_CLASS(PetSuvTest)
#include "tst_pet_suv.moc"
