#include "calc/CardiacReport.h"

#include "calc/CardiacCalc.h"
#include "calc/RadioCalcCommon.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace radiocalc {

namespace {

// A number that is not one (an index without BSA, a volume of unusable slices) prints «—».
QString fixed(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : radiocalc::noVerdictText();
}
QString d0(double v) { return fixed(v, 0); }
QString d1(double v) { return fixed(v, 1); }
QString d2(double v) { return fixed(v, 2); }
QString esc(const QString& text) { return text.toHtmlEscaped(); }

// An index with its unit, or «—» alone when there is none.
QString perM2(double v, const char* unit)
{
    return std::isfinite(v) ? QStringLiteral("%1 %2").arg(d1(v), QString::fromUtf8(unit)) : radiocalc::noVerdictText();
}

// "Полость" is feminine: the verdict's short adjective agrees with it. Only the two size verdicts
// make a sentence; «норма» and «—» make none.
QString cavitySentence(const QString& chamber, const QString& verdict, const QString& measure)
{
    if (verdict == QStringLiteral("УВЕЛИЧЕН"))
        return QStringLiteral("Полость %1 увеличена (%2). ").arg(chamber, measure);
    if (verdict == QStringLiteral("уменьшен"))
        return QStringLiteral("Полость %1 уменьшена (%2). ").arg(chamber, measure);
    return {};
}

int positives(const QList<double>& values)
{
    return int(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.0; }));
}

QString linearPart(const CardiacExtraMeasures& x, double bsa, bool female)
{
    const LvLinearResult linear = cardiacComputeLvLinear(x.eddMm, x.esdMm, x.ivsdMm, x.lvpwdMm, bsa);
    const double massCubeIndex = bsa > 0 ? linear.massCubeIndex : std::nan("");
    if (!linear.valid)
        return {};
    QString s = QStringLiteral("<br><b>Линейные размеры ЛЖ (Cube/Devereux):</b><br>");
    s += QStringLiteral("КДР %1 мм — %2, ").arg(d1(x.eddMm), esc(cardiacInterpretEddDilation(x.eddMm, female)));
    if (x.esdMm > 0)
        s += QStringLiteral("КСР %1 мм — %2, ").arg(d1(x.esdMm), esc(cardiacInterpretEsdDilation(x.esdMm, female)));
    s += QStringLiteral("МЖП-д %1 мм — %2<br>").arg(d1(x.ivsdMm), esc(cardiacInterpretLvWallThicknessMm(x.ivsdMm)));
    s += QStringLiteral("ЗС-д %1 мм — %2").arg(d1(x.lvpwdMm), esc(cardiacInterpretLvWallThicknessMm(x.lvpwdMm)));
    if (x.ivssMm > 0)
        s += QStringLiteral(", МЖП-с %1 мм").arg(d1(x.ivssMm));
    if (x.lvpwsMm > 0)
        s += QStringLiteral(", ЗС-с %1 мм").arg(d1(x.lvpwsMm));
    s += QStringLiteral("<br>");
    // Relative wall thickness is a thickness ratio of the typed diastolic measures; the
    // mass-to-volume ratio of the contours is a different quantity with other limits.
    const double rwt = cardiacRelativeWallThickness(x.eddMm, x.lvpwdMm);
    s += QStringLiteral("RWT (2×ЗС-д/КДР) %1 — %2<br>").arg(d2(rwt), esc(cardiacInterpretRwt(rwt, female)));
    if (linear.fsPercent > 0)
        s += QStringLiteral("ФС (FS) %1% — %2<br>").arg(d1(linear.fsPercent), esc(cardiacInterpretFs(linear.fsPercent)));
    s += QStringLiteral("Масса ЛЖ (Cube) %1 г (LVMI %2) — %3<br>")
             .arg(d1(linear.massCubeG), perM2(massCubeIndex, "г/м²"), esc(cardiacInterpretMassCube(linear.massCubeG, female)));
    return s;
}

} // namespace

double cardiacContourAreaPixels(const QList<QPointF>& points, bool ellipse)
{
    if (ellipse) {
        if (points.size() < 2)
            return 0.0;
        const double w = std::abs(points.at(1).x() - points.at(0).x());
        const double h = std::abs(points.at(1).y() - points.at(0).y());
        return M_PI * (w / 2.0) * (h / 2.0);
    }
    if (points.size() < 3)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < points.size(); ++i) {
        const QPointF& p = points.at(i);
        const QPointF& q = points.at((i + 1) % points.size());
        sum += p.x() * q.y() - q.x() * p.y();
    }
    return std::abs(sum) / 2.0;
}

double cardiacAreaCm2(double areaPixels, double s1, double s2)
{
    return areaPixels * (s1 > 0 ? s1 : 1.0) * (s2 > 0 ? s2 : 1.0) / 100.0;
}

CardiacSliceGeometry cardiacSliceGeometry(const QList<double>& locations, double firstThicknessMm)
{
    CardiacSliceGeometry g;
    if (firstThicknessMm > 0)
        g.thicknessMm = firstThicknessMm;
    if (locations.size() > 1) {
        QList<double> spacings;
        for (int i = 1; i < locations.size(); ++i)
            spacings << std::abs(locations.at(i) - locations.at(i - 1));
        std::sort(spacings.begin(), spacings.end());
        const double spacing = spacings.at(spacings.size() / 2);
        if (spacing > 0)
            g.gapPercent = std::max(0.0, (spacing - g.thicknessMm) / g.thicknessMm * 100.0);
    }
    return g;
}

QList<int> cardiacSliceToImageMap(const QList<int>& phaseCounts)
{
    QList<int> map;
    int next = 0;
    for (int count : phaseCounts)
        map << (count > 0 ? next++ : -1);
    return map;
}

double cardiacRelativeWallThickness(double eddMm, double lvpwdMm)
{
    return eddMm > 0 && lvpwdMm > 0 ? 2.0 * lvpwdMm / eddMm : 0.0;
}

CardiacReport cardiacBuildReport(const CardiacReportInput& in)
{
    CardiacReport out;
    const int n = int(in.edEndo.size());
    const int edEndoCount = positives(in.edEndo), edEpiCount = positives(in.edEpi), esEndoCount = positives(in.esEndo);
    const int edRvCount = positives(in.edRv), esRvCount = positives(in.esRv);
    if (edEndoCount == 0 || esEndoCount == 0) {
        out.missingContoursMessage =
            QStringLiteral("Не найдено ни одного эндокардиального контура на %1. Обведите хотя бы один срез "
                           "(в идеале — все %2).")
                .arg(edEndoCount == 0 ? QStringLiteral("ED") : QStringLiteral("ES"))
                .arg(n);
        return out;
    }
    const bool f = in.female;
    const double bsa = cardiacComputeBsaDuBois(in.heightCm, in.weightKg);
    // Without height and weight there is no index: «—», never a verdict on a 0 index.
    const bool haveBsa = bsa > 0;
    const auto index = [haveBsa](double v) { return haveBsa ? v : std::nan(""); };
    const LvFunctionResult lv =
        cardiacComputeLvFunction(in.edEndo, in.edEpi, in.esEndo, in.thicknessMm, in.gapPercent, bsa);
    const bool hasRv = edRvCount >= 1 && esRvCount >= 1;
    const RvFunctionResult rv =
        hasRv ? cardiacComputeRvFunction(in.edRv, in.esRv, in.thicknessMm, in.gapPercent, bsa) : RvFunctionResult();
    const CardiacExtraMeasures& x = in.extra;
    const double edvi = index(lv.edvIndex), esvi = index(lv.esvIndex), lvmi = index(lv.massIndex);
    const QString edvVerdict = cardiacInterpretEdvDilation(edvi, f);
    const QString massVerdict = cardiacInterpretLvHypertrophy(lvmi, f);

    QString s = QStringLiteral("<b>Контуры ЛЖ размечены:</b> ED эндо %1/%2, ED эпи %3/%2, ES эндо %4/%2<br>")
                    .arg(edEndoCount)
                    .arg(n)
                    .arg(edEpiCount)
                    .arg(esEndoCount);
    if (hasRv)
        s += QStringLiteral("<b>Контуры ПЖ размечены:</b> ED эндо %1/%2, ES эндо %3/%2<br>")
                 .arg(edRvCount)
                 .arg(n)
                 .arg(esRvCount);
    s += QStringLiteral("<br>");
    // CMR volumes and mass are graded by their BSA index against CMR limits.
    s += QStringLiteral("<b>КДО ЛЖ (EDV):</b> %1 мл (иКДО %2) — %3<br>")
             .arg(d1(lv.edvMl), perM2(edvi, "мл/м²"), esc(edvVerdict));
    s += QStringLiteral("<b>КСО ЛЖ (ESV):</b> %1 мл (иКСО %2) — %3<br>")
             .arg(d1(lv.esvMl), perM2(esvi, "мл/м²"), esc(cardiacInterpretEsvDilation(esvi, f)));
    s += QStringLiteral("<b>УО ЛЖ (SV):</b> %1 мл (иУО %2)<br>").arg(d1(lv.svMl), perM2(index(lv.svIndex), "мл/м²"));
    // CMR reads a higher fraction than echo: graded by the CMR limits of the volumes' source.
    const QString efVerdict = cardiacInterpretLvefCmr(lv.efPercent, f);
    s += QStringLiteral("<b>ФВ ЛЖ (LVEF):</b> %1% — %2<br><br>").arg(d1(lv.efPercent), esc(efVerdict));
    if (edEpiCount == 0)
        s += QStringLiteral("<span style='color:#888'>Масса ЛЖ не считается — нет ни одного эпикардиального контура "
                            "на ED.</span><br>");
    else
        s += QStringLiteral("<b>Масса ЛЖ:</b> %1 г (LVMI %2) — %3<br>")
                 .arg(d1(lv.massG), perM2(lvmi, "г/м²"), esc(massVerdict));
    if (hasRv) {
        s += QStringLiteral("<br><b>КДО ПЖ (RVEDV):</b> %1 мл (иКДО %2) — %3<br>")
                 .arg(d1(rv.edvMl), perM2(index(rv.edvIndex), "мл/м²"), esc(cardiacInterpretRvEdvDilation(rv.edvMl, f)));
        s += QStringLiteral("<b>КСО ПЖ (RVESV):</b> %1 мл (иКСО %2)<br>").arg(d1(rv.esvMl), perM2(index(rv.esvIndex), "мл/м²"));
        s += QStringLiteral("<b>УО ПЖ (RVSV):</b> %1 мл (иУО %2)<br>").arg(d1(rv.svMl), perM2(index(rv.svIndex), "мл/м²"));
        s += QStringLiteral("<b>ФВ ПЖ (RVEF):</b> %1% — %2<br>").arg(d1(rv.efPercent), esc(cardiacInterpretRvef(rv.efPercent)));
    }
    s += linearPart(x, bsa, f);

    const double lavi = index(cardiacComputeVolumeIndex(x.lavMl, bsa));
    const double ravi = index(cardiacComputeVolumeIndex(x.ravMl, bsa));
    if (x.lavMl > 0 || x.ravMl > 0) {
        s += QStringLiteral("<br><b>Предсердия:</b><br>");
        if (x.lavMl > 0)
            s += QStringLiteral("ЛП: %1 мл (LAVI %2) — %3<br>")
                     .arg(d1(x.lavMl), perM2(lavi, "мл/м²"), esc(cardiacInterpretLaviDilation(lavi)));
        if (x.ravMl > 0)
            s += QStringLiteral("ПП: %1 мл (RAVI %2) — %3<br>")
                     .arg(d1(x.ravMl), perM2(ravi, "мл/м²"), esc(cardiacInterpretRaviDilation(ravi, f)));
    }
    const std::pair<const char*, double> geometry[] = {{"RVD1 %1 мм", x.rvd1Mm},
                                                       {"RVD2 %1 мм", x.rvd2Mm},
                                                       {"RVOT прокс. %1 мм", x.rvotProximalMm},
                                                       {"RVOT дист. %1 мм", x.rvotDistalMm},
                                                       {"RVWT %1 мм", x.rvwtMm}};
    QStringList geometryParts;
    for (const auto& [format, value] : geometry)
        if (value > 0)
            geometryParts << QString::fromUtf8(format).arg(d1(value));
    if (!geometryParts.isEmpty())
        s += QStringLiteral("<br><b>Геометрия ПЖ</b> <span style='color:#888'>(справочно, без оценки нормы)</span>:<br>") +
             geometryParts.join(QStringLiteral(", ")) + QStringLiteral("<br>");
    if (x.effusion) {
        s += QStringLiteral("<br><b>Перикардиальный выпот:</b> визуализируется, локализация — %1").arg(esc(x.effusionLocation));
        if (x.effusionSeparationMm > 0)
            s += QStringLiteral(", макс. сепарация %1 мм").arg(d1(x.effusionSeparationMm));
        if (x.tamponade)
            s += QStringLiteral(" — <span style='color:#c55'>ЕСТЬ признаки тампонады</span>");
        s += QStringLiteral("<br>");
    }
    const char* thrombusNames[] = {"ЛЖ", "ЛП/ушко ЛП", "ПП", "ПЖ"};
    QStringList thrombi;
    for (int i = 0; i < 4; ++i)
        if (x.thrombus[size_t(i)])
            thrombi << QString::fromUtf8(thrombusNames[i]);
    if (!thrombi.isEmpty())
        s += QStringLiteral("<br><b><span style='color:#c55'>Внутриполостной тромб:</span></b> %1<br>")
                 .arg(thrombi.join(QStringLiteral(", ")));

    const QString none = radiocalc::noVerdictText();
    QString c = QStringLiteral("МРТ сердца. ФВ ЛЖ %1%, КДО ЛЖ %2 мл, КСО ЛЖ %3 мл, УО ЛЖ %4 мл. ")
                    .arg(d0(lv.efPercent), d0(lv.edvMl), d0(lv.esvMl), d0(lv.svMl));
    // An EF outside 0-100 % (ES contours larger than ED) is no measurement: no sentence on function.
    if (efVerdict != none) {
        if (cardiacLvefNormal(efVerdict))
            c += QStringLiteral("Систолическая функция ЛЖ сохранена. ");
        else if (efVerdict.startsWith(QStringLiteral("выше нормы")))
            c += QStringLiteral("Систолическая функция ЛЖ сохранена, ФВ выше нормы (%1). ").arg(efVerdict);
        else
            c += QStringLiteral("Систолическая функция ЛЖ снижена (%1). ").arg(efVerdict);
    }
    c += cavitySentence(QStringLiteral("ЛЖ"), edvVerdict, QStringLiteral("иКДО %1 мл/м²").arg(d0(edvi)));
    if (edEpiCount > 0) {
        if (massVerdict == QStringLiteral("масса ЛЖ норма"))
            c += QStringLiteral("Масса миокарда ЛЖ в пределах нормы (%1 г, LVMI %2 г/м²). ").arg(d0(lv.massG), d0(lvmi));
        else if (massVerdict == none)
            c += QStringLiteral("Масса миокарда ЛЖ %1 г (LVMI %2). ").arg(d0(lv.massG), none);
        else
            c += QStringLiteral("Гипертрофия миокарда ЛЖ (масса %1 г, LVMI %2 г/м²). ").arg(d0(lv.massG), d0(lvmi));
    }
    if (hasRv) {
        c += QStringLiteral("ФВ ПЖ %1%, КДО ПЖ %2 мл, КСО ПЖ %3 мл. ").arg(d0(rv.efPercent), d0(rv.edvMl), d0(rv.esvMl));
        if (cardiacInterpretRvef(rv.efPercent) != none)
            c += rv.efPercent >= 45
                     ? QStringLiteral("Систолическая функция ПЖ сохранена. ")
                     : QStringLiteral("Систолическая функция ПЖ снижена (%1). ").arg(cardiacInterpretRvef(rv.efPercent));
        c += cavitySentence(QStringLiteral("ПЖ"), cardiacInterpretRvEdvDilation(rv.edvMl, f), QStringLiteral("КДО"));
    }
    if (x.lavMl > 0 && cardiacInterpretLaviDilation(lavi) == QStringLiteral("ДИЛАТАЦИЯ ЛП"))
        c += QStringLiteral("Дилатация левого предсердия (LAVI %1 мл/м²). ").arg(d0(lavi));
    if (x.ravMl > 0 && cardiacInterpretRaviDilation(ravi, f) == QStringLiteral("ДИЛАТАЦИЯ ПП"))
        c += QStringLiteral("Дилатация правого предсердия (RAVI %1 мл/м²). ").arg(d0(ravi));
    if (x.effusion)
        c += QStringLiteral("Перикардиальный выпот (%1)%2. ")
                 .arg(x.effusionLocation, x.tamponade ? QStringLiteral(", с признаками тампонады") : QString());
    if (!thrombi.isEmpty())
        c += QStringLiteral("Внутриполостной тромб — см. раздел выше. ");
    out.conclusion = c.trimmed();
    s += QStringLiteral("<br><div style='border:1px solid #666; padding:8px; margin-top:6px;'><b>ЗАКЛЮЧЕНИЕ "
                        "(автоматически, требует подтверждения врачом):</b><br>%1</div>")
             .arg(esc(out.conclusion));
    s += QStringLiteral("<br><span style='color:#888'>BSA (DuBois): %1. Метод дисков (Simpson) по %2 срезам, толщина "
                        "%3 мм, зазор %4%. Автоматический расчёт по контурам, финальная оценка — за врачом.")
             .arg(haveBsa ? QStringLiteral("%1 м²").arg(d2(bsa)) : none)
             .arg(n)
             .arg(d1(in.thicknessMm), d0(in.gapPercent));
    // The sources of the limits the report grades with, and nothing else.
    s += QStringLiteral(" Референсные диапазоны: объёмы, масса и ФВ ЛЖ (индексы к BSA, МРТ SSFP, взрослые) — Kawel-Boehm N. "
                        "et al., J Cardiovasc Magn Reson 2020;22:87; линейные размеры ЛЖ, RWT, масса ЛЖ по Cube, "
                        "объём ЛП — Lang R.M. et al. (ASE/EACVI), J Am Soc Echocardiogr 2015;28:1–39.</span>");
    out.html = s;
    return out;
}

} // namespace radiocalc
