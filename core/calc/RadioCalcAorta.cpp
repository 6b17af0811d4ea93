#include "calc/RadioCalcAorta.h"

#include <cmath>

namespace radiocalc {

namespace {

struct LevelRow {
    const char* name;
    double normalFemale;
    double normalMale;
    double aneurysm;
};

// One table serves the names, the limits and the verdicts.
constexpr LevelRow kLevels[] = {
    {"Синусы Вальсальвы", 36, 40, 45},
    {"Синотубулярное соединение", 32, 36, 45},
    {"Восходящая аорта (уровень ЛА)", 35, 38, 45},
    {"Дуга — проксимально (до БЦС)", 34, 36, 45},
    {"Дуга — дистально (после ЛПкА)", 30, 32, 40},
    {"Нисходящая — проксимально", 28, 30, 40},
    {"Нисходящая — середина", 28, 30, 40},
    {"Уровень диафрагмы", 26, 28, 40},
    {"Уровень чревного ствола", 23, 25, 30},
    {"Уровень почечных артерий", 22, 24, 30},
    {"Инфраренальный отдел", 20, 22, 30},
    {"Над бифуркацией", 18, 20, 30},
};
constexpr int kLevelCount = int(sizeof(kLevels) / sizeof(kLevels[0]));

const LevelRow* level(AortaSegment s)
{
    const int i = int(s);
    return (i >= 0 && i < kLevelCount) ? &kLevels[i] : nullptr;
}

} // namespace

QList<AortaSegment> aortaSegments()
{
    QList<AortaSegment> out;
    for (int i = 0; i < kLevelCount; ++i)
        out << AortaSegment(i);
    return out;
}

QString aortaSegmentName(AortaSegment segment)
{
    const LevelRow* row = level(segment);
    return row ? QString::fromUtf8(row->name) : QString();
}

AortaSegmentLimits aortaSegmentNormalLimits(AortaSegment segment, bool female)
{
    const LevelRow* row = level(segment);
    if (!row)
        return {};
    return {female ? row->normalFemale : row->normalMale, row->aneurysm};
}

QString interpretAortaDiameter(AortaSegment segment, double d, bool female)
{
    const LevelRow* row = level(segment);
    // 0 is a level not measured yet (the map leaves its verdict blank); a negative or non-finite
    // diameter is no measurement.
    if (!row || d == 0.0)
        return QString();
    if (!isPositiveMeasurement(d))
        return noVerdictText();
    if (d <= (female ? row->normalFemale : row->normalMale))
        return QStringLiteral("Норма");
    if (d < row->aneurysm)
        return QStringLiteral("Расширение (эктазия)");
    const int i = int(segment);
    const double threshold = (female && i >= 8) ? 50.0 : 55.0;
    if (d >= threshold)
        return (i <= 2 ? QStringLiteral("Аневризма ≥ %1 мм — порог обсуждения операции")
                       : QStringLiteral("Аневризма ≥ %1 мм — порог обсуждения вмешательства"))
            .arg(threshold, 0, 'f', 0);
    return QStringLiteral("Аневризма");
}

QString interpretAaa(double d, bool female)
{
    // An aorta of no width was not measured.
    if (!isPositiveMeasurement(d))
        return noVerdictText();
    const double threshold = female ? 5.0 : 5.5;
    if (d < 3)
        return QStringLiteral("Норма (< 3.0 см) — аневризма не диагностируется");
    if (d < 4)
        return QStringLiteral("Малая аневризма (3.0–3.9 см) — УЗИ-контроль обычно раз в 2–3 года");
    if (d < 4.5)
        return QStringLiteral("Аневризма 4.0–4.4 см — контроль ежегодно");
    if (d < threshold)
        return QStringLiteral("Аневризма 4.5 см — %1 см — контроль каждые 6 мес.").arg(threshold, 0, 'f', 1);
    return QStringLiteral("≥ %1 см (порог для %2) — рассмотреть плановое оперативное лечение (также — при росте > 1 "
                          "см/год или симптоматике, независимо от диаметра)")
        .arg(threshold, 0, 'f', 1)
        .arg(female ? QStringLiteral("женщин") : QStringLiteral("мужчин"));
}

AorticIndexResult calculateAorticSizeIndex(double diameterCm, double bsaM2)
{
    AorticIndexResult r;
    r.risk = noVerdictText();
    if (!isPositiveMeasurement(diameterCm) || !isPositiveMeasurement(bsaM2))
        return r;
    r.valid = true;
    // Graded as printed, so "2.75" never reads as the band below it.
    r.index = roundHalfAwayFromZero(diameterCm / bsaM2, 2);
    // Davies et al., Ann Thorac Surg 2006: rupture, dissection or death about 4 % a year below
    // 2.75 cm/m², about 8 % at 2.75–4.24, about 20–25 % from 4.25.
    if (r.index < 2.75)
        r.risk = QStringLiteral("✅ Низкий риск (ASI <2.75 см/м²) — разрыв, расслоение или смерть ≈4% в год");
    else if (r.index < 4.25)
        r.risk = QStringLiteral("⚠️ Умеренный риск (ASI 2.75–4.24 см/м²) — разрыв, расслоение или смерть ≈8% в год");
    else
        r.risk = QStringLiteral("🚨 Высокий риск (ASI ≥4.25 см/м²) — разрыв, расслоение или смерть ≈20–25% в год");
    return r;
}

AorticIndexResult calculateAorticHeightIndex(double diameterCm, double heightM)
{
    AorticIndexResult r;
    r.risk = noVerdictText();
    if (!isPositiveMeasurement(diameterCm) || !isPositiveMeasurement(heightM))
        return r;
    r.valid = true;
    r.index = roundHalfAwayFromZero(diameterCm / heightM, 2);
    // Zafar et al., J Thorac Cardiovasc Surg 2018;155:1938: AHI ≤ 2.43, 2.44–3.17, 3.21–4.06 and
    // ≥ 4.10 cm/m carry about 4, 7, 12 and 18 % yearly complications. The paper gives no risk for
    // 3.18–3.20 and 4.07–4.09 (its bands are cells of a table), so those say they lie between two.
    // Graded as printed, so "2.43" never reads as the band above it.
    if (r.index <= 2.43)
        r.risk = QStringLiteral("✅ Низкий риск (AHI ≤2.43 см/м) — осложнения ≈4% в год");
    else if (r.index <= 3.17)
        r.risk = QStringLiteral("⚠️ Умеренный риск (AHI 2.44–3.17 см/м) — осложнения ≈7% в год");
    else if (r.index < 3.21)
        r.risk = QStringLiteral("⚠️ Между умеренным и высоким риском (AHI 3.18–3.20 см/м, между категориями "
                                "источника) — осложнения ≈7–12% в год");
    else if (r.index <= 4.06)
        r.risk = QStringLiteral("🚨 Высокий риск (AHI 3.21–4.06 см/м) — осложнения ≈12% в год");
    else if (r.index < 4.10)
        r.risk = QStringLiteral("🚨 Между высоким и очень высоким риском (AHI 4.07–4.09 см/м, между категориями "
                                "источника) — осложнения ≈12–18% в год");
    else
        r.risk = QStringLiteral("🚨 Очень высокий риск (AHI ≥4.10 см/м) — осложнения ≈18% в год");
    return r;
}

TaviAnnulusResult calculateTaviAnnulus(double area, double perimeter, double dMin, double dMax)
{
    TaviAnnulusResult r{area, perimeter, dMin, dMax, 0.0, 0.0, 0.0};
    if (isPositiveMeasurement(area))
        r.areaDerivedDiameterMm = 2.0 * std::sqrt(area / M_PI);
    if (isPositiveMeasurement(perimeter))
        r.perimeterDerivedDiameterMm = perimeter / M_PI;
    if (dMin > 0 && dMax > 0 && std::isfinite(dMin) && std::isfinite(dMax))
        r.eccentricity = 1.0 - dMin / dMax;
    return r;
}

QStringList taviWarnings(double lca, double rca, double sinus, double annulus, double iliofemoral)
{
    QStringList out;
    const auto f1 = [](double v) { return QString::number(v, 'f', 1); };
    if (lca > 0 && lca < 10)
        out << QStringLiteral("Высота устья ЛКА %1 мм < 10 мм — риск окклюзии устья коронарной артерии").arg(f1(lca));
    if (rca > 0 && rca < 10)
        out << QStringLiteral("Высота устья ПКА %1 мм < 10 мм — риск окклюзии устья коронарной артерии").arg(f1(rca));
    if (sinus > 0 && sinus < 30)
        out << QStringLiteral("Диаметр синусов %1 мм < 30 мм — узкий корень, повышен риск окклюзии устьев")
                   .arg(f1(sinus));
    if (annulus > 0 && (annulus < 18 || annulus > 30))
        out << QStringLiteral("Диаметр кольца по площади %1 мм вне типичного диапазона транскатетерных протезов "
                              "(≈18–30 мм)")
                   .arg(f1(annulus));
    if (iliofemoral > 0 && iliofemoral < 5.5)
        out << QStringLiteral("Минимальный подвздошно-бедренный диаметр %1 мм < 5.5 мм — трансфеморальный доступ "
                              "затруднён, рассмотреть альтернативный")
                   .arg(f1(iliofemoral));
    return out;
}

QStringList evarWarnings(double neckDiameter, double neckLength, double angulation, double iliac)
{
    QStringList out;
    const auto f1 = [](double v) { return QString::number(v, 'f', 1); };
    if (neckDiameter > 32 && std::isfinite(neckDiameter))
        out << QStringLiteral("Диаметр шейки %1 мм > 32 мм — вне инструкций большинства стент-графтов")
                   .arg(f1(neckDiameter));
    if (neckDiameter > 0 && neckDiameter < 18)
        out << QStringLiteral("Диаметр шейки %1 мм < 18 мм — вне инструкций большинства стент-графтов")
                   .arg(f1(neckDiameter));
    if (neckLength > 0 && neckLength < 10)
        out << QStringLiteral("Длина шейки %1 мм < 10 мм — враждебная шейка, стандартный EVAR обычно не показан "
                              "(фенестрированный/открытая операция)")
                   .arg(f1(neckLength));
    if (neckLength >= 10 && neckLength < 15)
        out << QStringLiteral("Длина шейки %1 мм < 15 мм — короткая шейка, допустима не для всех систем")
                   .arg(f1(neckLength));
    if (angulation > 60 && std::isfinite(angulation))
        out << QStringLiteral("Ангуляция шейки %1° > 60° — неблагоприятно для фиксации стент-графта")
                   .arg(QString::number(angulation, 'f', 0));
    if (iliac > 0 && iliac < 7)
        out << QStringLiteral("Минимальный диаметр подвздошного доступа %1 мм < 7 мм — доставка системы затруднена")
                   .arg(f1(iliac));
    return out;
}

} // namespace radiocalc
