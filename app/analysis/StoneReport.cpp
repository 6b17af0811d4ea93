#include "analysis/StoneReport.h"

#include "analysis/StoneHalfMaximum.h"

#include <algorithm>
#include <cmath>

namespace analysiswindows {

const QList<StoneDef>& stoneCatalogue()
{
    static const QList<StoneDef> catalogue{
        {QStringLiteral("stone1"), QStringLiteral("Камень 1"), QColor(255, 80, 80)},
        {QStringLiteral("stone2"), QStringLiteral("Камень 2"), QColor(80, 200, 255)},
        {QStringLiteral("stone3"), QStringLiteral("Камень 3"), QColor(120, 255, 120)},
        {QStringLiteral("stone4"), QStringLiteral("Камень 4"), QColor(255, 200, 0)},
        {QStringLiteral("stone5"), QStringLiteral("Камень 5"), QColor(220, 120, 255)},
        {QStringLiteral("stone6"), QStringLiteral("Камень 6"), QColor(255, 140, 60)},
        {QStringLiteral("stone7"), QStringLiteral("Камень 7"), QColor(60, 230, 210)},
        {QStringLiteral("stone8"), QStringLiteral("Камень 8"), QColor(255, 120, 200)},
    };
    return catalogue;
}

QStringList stoneTags()
{
    QStringList tags;
    for (const StoneDef& d : stoneCatalogue())
        tags << d.tag;
    return tags;
}

const QString& autoStoneTag()
{
    static const QString tag = QStringLiteral("stone_auto");
    return tag;
}

int stoneEdgeReach(const QList<db::InstanceRow>& rows)
{
    const double step = analysis::sliceStepMm(rows);
    const double thickness = !rows.isEmpty() && rows.first().sliceThickness > 0.0 ? rows.first().sliceThickness : step;
    return std::clamp(int(std::ceil(thickness / step - 1e-6)), 1, 3) + 1;
}

namespace {

// "справа, срез 5": the side against the body's midline on the stone's largest slice.
QString stonePlace(const StoneFinding& largest)
{
    const int slice = largest.slice.sliceIndex + 1;
    switch (analysis::bodySide(largest.patientX, largest.midlineX)) {
    case analysis::BodySide::Right:
        return QStringLiteral("справа, срез %1").arg(slice);
    case analysis::BodySide::Left:
        return QStringLiteral("слева, срез %1").arg(slice);
    case analysis::BodySide::Midline:
        return QStringLiteral("по средней линии, срез %1").arg(slice);
    case analysis::BodySide::Unknown:
        break;
    }
    return QStringLiteral("сторона не определена (нет ориентации среза), срез %1").arg(slice);
}

} // namespace

StoneReport stoneReportHtml(const QStringList& tags, const QList<QList<StoneFinding>>& findings,
                            const QList<db::InstanceRow>& rows, double threshold)
{
    StoneReport report;
    bool stepKnown = false;
    const double step = analysis::sliceStepMm(rows, &stepKnown);
    const bool mm = analysis::seriesInMm(rows);
    bool planeMm = !rows.isEmpty();
    for (const db::InstanceRow& row : rows)
        planeMm = planeMm && analysis::pixelSpacingUsable(row);
    // Without a length for a pixel or a slice, sizes are counted in pixels and slices, and nothing
    // clinical is drawn from them.
    const QString planeUnit = planeMm ? QStringLiteral("мм") : QStringLiteral("пикс.");
    const QString axisUnit = stepKnown ? QStringLiteral("мм") : QStringLiteral("срезов");
    const QVector<double> positions = analysis::slicePositionsMm(rows);
    const double thickness = !rows.isEmpty() && rows.first().sliceThickness > 0.0 && std::isfinite(rows.first().sliceThickness)
                                 ? rows.first().sliceThickness
                                 : step;
    QString html = QStringLiteral("<h3>Анализ конкрементов</h3>");
    if (!mm)
        html += QStringLiteral("<b style='color:#c55'>Размеры и объём — в пикселях, срезах и вокселях: в серии нет "
                               "пригодного шага пикселей (Pixel Spacing) или шага срезов. Заключение о ДЛТ и о "
                               "составе камня не выносится.</b><br>");
    QString summary;
    for (const StoneDef& stone : stoneCatalogue()) {
        const int t = int(tags.indexOf(stone.tag));
        if (t < 0)
            continue;
        const QList<StoneFinding> examined = t < findings.size() ? findings[t] : QList<StoneFinding>{};
        QList<StoneFinding> slices;
        for (const StoneFinding& f : examined)
            if (f.pixels() > 0)
                slices.append(f);
        html += QStringLiteral("<h4 style='color:%1'>%2</h4>").arg(stone.color.name(), stone.name);
        if (slices.isEmpty()) {
            html += QStringLiteral("Внутри областей не найдено пикселей плотнее %1 HU (площадь ≥ 1 мм²).<br>")
                        .arg(threshold, 0, 'f', 0);
            continue;
        }
        report.found += 1;
        double pixelTotal = 0.0, huTotal = 0.0, areaTotal = 0.0, maxHu = -1e9;
        int largest = -1;
        double feret = -1.0, width = 0.0;
        int first = slices.first().slice.sliceIndex, last = first;
        QList<analysis::StoneSlice> stoneSlices;
        for (int k = 0; k < slices.size(); ++k) {
            const analysis::StoneSlice& s = slices[k].slice;
            stoneSlices.append(s);
            pixelTotal += slices[k].pixels();
            huTotal += s.sumHu;
            areaTotal += s.areaMm2;
            maxHu = std::max(maxHu, s.maxHu);
            if (largest < 0 || s.areaMm2 > slices[largest].slice.areaMm2)
                largest = k;
            const db::InstanceRow row = s.sliceIndex < rows.size() ? rows[s.sliceIndex] : db::InstanceRow();
            double f = slices[k].feretMm, w = slices[k].widthMm;
            if (f < 0.0)
                s.feretDiameters(analysis::spacingOr1(row.pixelSpacingX), analysis::spacingOr1(row.pixelSpacingY), &f,
                                 &w);
            if (f > feret) {
                feret = f;
                width = w;
            }
            first = std::min(first, s.sliceIndex);
            last = std::max(last, s.sliceIndex);
        }
        auto place = [&](int i) { return i >= 0 && i < positions.size() ? positions[i] : 0.0; };
        // Along the normal from the stone's own edges: the slices it only partly fills say how
        // far it reaches into them.
        QList<analysis::StoneProfileSample> profile;
        QList<double> backgrounds;
        for (const StoneFinding& f : examined) {
            const bool stone = f.pixels() > 0;
            profile.append({f.slice.sliceIndex, place(f.slice.sliceIndex), stone ? f.slice.maxHu : f.regionPeakHu, stone});
            if (stone && !std::isnan(f.backgroundHu))
                backgrounds.append(f.backgroundHu);
        }
        double background = slices[largest].backgroundHu;
        if (std::isnan(background) && !backgrounds.isEmpty()) {
            std::sort(backgrounds.begin(), backgrounds.end());
            background = backgrounds[backgrounds.size() / 2];
        }
        const analysis::StoneExtent extent =
            analysis::stoneAxialExtent(profile, background, threshold, step, stoneEdgeReach(rows));
        const double length = extent.lengthMm;
        const double mean = pixelTotal < 1.0 ? 0.0 : huTotal / pixelTotal;
        // In the plane and in volume, also from the stone's own edges: half way between the
        // tissue and its peak, each pixel counting the share of stone it holds. Without the
        // tissue's value the threshold's mask stands, said to be.
        const analysis::StoneHalfMaximum edges = analysis::stoneHalfMaximum(stoneSlices, rows, background, step);
        if (edges.measured && edges.feretSlice >= 0) {
            feret = edges.feretMm;
            width = edges.widthMm;
        }
        const double volume = edges.measured ? (mm ? edges.volumeMm3 : edges.voxels) : (mm ? areaTotal * step : pixelTotal);
        const bool core = edges.measured && edges.corePixels > 0;
        const double density = core ? edges.coreHu : mean;
        const double skin = mm ? slices[largest].skinMm : -1.0;
        // A stone shorter than two slabs, or narrower than three pixels, has no pixel wholly
        // inside it: every value is lowered by the tissue round it, and its density says nothing
        // of what it is made of.
        double pixel = 0.0;
        for (const StoneFinding& f : slices) {
            const db::InstanceRow row = f.slice.sliceIndex < rows.size() ? rows[f.slice.sliceIndex] : db::InstanceRow();
            pixel = std::max({pixel, analysis::spacingOr1(row.pixelSpacingX), analysis::spacingOr1(row.pixelSpacingY)});
        }
        const bool tooSmall = extent.sliceLimited || length < 2.0 * thickness || width < 3.0 * pixel;
        const StoneAssessment a = radiocalc::interpretKidneyStone(feret, width, length, density, skin > 0.0 ? skin : 0.0);
        if (mm) {
            // Kept in the study's report as the window measured it; a count of pixels is no size to keep.
            namespace codes = dicom::reading::codes;
            dicom::reading::Measurement m;
            m.trackingId = QStringLiteral("Конкременты: %1").arg(stone.name);
            m.finding = codes::kidneyStone();
            m.values = {{codes::length(), a.largestSizeMm, codes::millimetre(), {}},
                        {codes::volume(), volume / 1000.0, codes::cubicCentimetre(), {}},
                        {codes::mean(), density, codes::hounsfield(), {}}};
            report.results.append(m);
        }
        html += QStringLiteral("<b>Размеры:</b> %1 × %2 %4 (аксиально) × %3 %5 (краниокаудально)<br>")
                    .arg(feret, 0, 'f', 1)
                    .arg(width, 0, 'f', 1)
                    .arg(length, 0, 'f', 1)
                    .arg(planeUnit, axisUnit);
        if (extent.sliceLimited)
            html += QStringLiteral("&nbsp;&nbsp;краниокаудальный размер — по числу срезов (%1 × %2 %3), края камня "
                                   "между срезами не уточнены: точность не выше шага срезов<br>")
                        .arg(extent.slices)
                        .arg(step, 0, 'f', 1)
                        .arg(axisUnit);
        if (mm)
            html += QStringLiteral("<b>Наибольший размер:</b> %1 мм%2<br>")
                        .arg(a.largestSizeMm, 0, 'f', 1)
                        .arg(extent.sliceLimited && length >= feret && length >= width
                                 ? QStringLiteral(" (по числу срезов)")
                                 : QString());
        const QString where = stonePlace(slices[largest]);
        html += QStringLiteral("<b>Положение:</b> %1<br>").arg(where);
        const QString volumeUnit = mm ? QStringLiteral("мм³") : QStringLiteral("вокселей");
        if (mm)
            html += QStringLiteral("<b>Объём:</b> %1 мм³ (по срезам; эллипсоид по размерам — %2 мм³)<br>")
                        .arg(volume, 0, 'f', 0)
                        .arg(a.volumeMm3, 0, 'f', 0);
        else
            html += QStringLiteral("<b>Объём:</b> %1 вокселей<br>").arg(volume, 0, 'f', 0);
        if (core)
            html += QStringLiteral("<b>Плотность:</b> ядро камня %1 HU, максимальная %2 HU (средняя по всем пикселям "
                                   "≥ %3 HU — %4 HU)<br>")
                        .arg(density, 0, 'f', 0)
                        .arg(maxHu, 0, 'f', 0)
                        .arg(threshold, 0, 'f', 0)
                        .arg(mean, 0, 'f', 0);
        else
            html += QStringLiteral("<b>Плотность:</b> средняя %1 HU, максимальная %2 HU<br>")
                        .arg(mean, 0, 'f', 0)
                        .arg(maxHu, 0, 'f', 0);
        if (!mm)
            html += QStringLiteral("&nbsp;&nbsp;состав не оценивается: размеры камня в мм неизвестны<br>");
        else if (tooSmall)
            html += QStringLiteral("&nbsp;&nbsp;Состав по плотности не оценивается: камень слишком мал (%1 × %2 мм при "
                                   "толщине среза %3 мм) — частичный объём занижает его плотность<br>")
                        .arg(width, 0, 'f', 1)
                        .arg(length, 0, 'f', 1)
                        .arg(thickness, 0, 'f', 1);
        else
            html += QStringLiteral("&nbsp;&nbsp;%1<br>").arg(a.compositionText.toHtmlEscaped());
        if (skin > 0.0)
            html += QStringLiteral("<b>Расстояние кожа–камень:</b> %1 мм (среднее 0°/45°/90°, срез %2)<br>")
                        .arg(skin, 0, 'f', 0)
                        .arg(slices[largest].slice.sliceIndex + 1);
        else if (mm)
            html += QStringLiteral("<b>Расстояние кожа–камень:</b> не определено (срез не аксиальный или край тела "
                                   "вне снимка)<br>");
        if (mm) {
            html += QStringLiteral("<b>ДЛТ:</b> %1<br>").arg(a.eswlVerdict.toHtmlEscaped());
            if (!a.unfavourableFactors.isEmpty())
                html += QStringLiteral("&nbsp;&nbsp;неблагоприятно: %1<br>")
                            .arg(a.unfavourableFactors.join(QStringLiteral("; ")).toHtmlEscaped());
        }
        html += QStringLiteral("Срезов с камнем: %1 (с %2 по %3)<br>").arg(slices.size()).arg(first + 1).arg(last + 1);
        summary += QStringLiteral("%1 (%9): %2×%3×%4 %10, объём %5 %11, плотность %6 HU (макс. %7 HU)%8\n")
                       .arg(stone.name)
                       .arg(feret, 0, 'f', 1)
                       .arg(width, 0, 'f', 1)
                       .arg(length, 0, 'f', 1)
                       .arg(volume, 0, 'f', 0)
                       .arg(density, 0, 'f', 0)
                       .arg(maxHu, 0, 'f', 0)
                       .arg(skin > 0.0 ? QStringLiteral(", кожа–камень %1 мм").arg(skin, 0, 'f', 0) : QString())
                       .arg(where)
                       .arg(planeUnit == axisUnit ? planeUnit : planeUnit + QStringLiteral("/") + axisUnit)
                       .arg(volumeUnit);
    }
    html += QStringLiteral("<br><b>Кратко:</b><br>%1").arg(summary.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    html += QStringLiteral(
                "<br><span style='color:#888'>Камень определяется по плотности ≥ %1 HU внутри областей пользователя; "
                "группы меньше 1 мм² отбрасываются. Размеры в плоскости — по ширине Ферета на полувысоте между "
                "плотностью окружающей ткани и пиком камня, объём — по доле камня в каждом пикселе (с поправкой на "
                "частичный объём); краниокаудальный — по плотности крайних срезов камня и соседних с ними, так же с "
                "поправкой. Плотность для оценки состава — по ядру камня (пиксели не ниже ¾ пути от ткани к пику); "
                "у камня короче двух толщин среза состав не оценивается. Сторона — по координатам пациента "
                "относительно середины тела на срезе. Пороги ДЛТ — EAU Guidelines on Urolithiasis; состав по "
                "плотности — лишь ориентир. Автоматический расчёт, финальная оценка — за врачом.</span>")
                .arg(threshold, 0, 'f', 0);
    report.html = html;
    return report;
}

} // namespace analysiswindows
