#include "calc/MeasurementSheets.h"

#include "calc/RadioCalcChest.h"

#include <cmath>

namespace radiocalc::sheets {

namespace {
QString f1(double v) { return QString::number(v, 'f', 1); }
} // namespace

NoduleMeasure noduleFromOutline(double widthPx, double heightPx, double columnSpacingMm, double rowSpacingMm)
{
    NoduleMeasure n;
    const double sx = columnSpacingMm > 0 && std::isfinite(columnSpacingMm) ? columnSpacingMm : 1.0;
    const double sy = rowSpacingMm > 0 && std::isfinite(rowSpacingMm) ? rowSpacingMm : 1.0;
    const double a = widthPx / 2.0 * sx, b = heightPx / 2.0 * sy;
    if (!(a > 0) || !(b > 0) || !std::isfinite(a) || !std::isfinite(b))
        return n;
    n.valid = true;
    n.semiAxisAMm = a;
    n.semiAxisBMm = b;
    n.largestDiameterMm = 2.0 * std::max(a, b);
    n.meanDiameterMm = a + b;
    n.volumeMm3 = 4.0 / 3.0 * M_PI * a * b * (a + b) / 2.0;
    return n;
}

QString noduleSummaryHtml(const NoduleMeasure& nodule, bool newAtFollowUp)
{
    if (!nodule.valid)
        return QStringLiteral("<span style='color:#888'>Обведите узел инструментом «ROI (HU)», чтобы увидеть "
                              "автоматическую оценку.</span>");
    const QString category = radiocalc::interpretLungRads(nodule.meanDiameterMm, newAtFollowUp).toHtmlEscaped();
    return QStringLiteral("<b>Диаметр (наибольший):</b> %1 мм<br>"
                          "<b>Средний диаметр</b> (полусумма длинной и короткой осей — по нему Lung-RADS): %2 мм<br>"
                          "<b>Оценочный объём</b> (приближение эллипсоидом): %3 см³<br>"
                          "<b>Lung-RADS:</b> %4<br>"
                          "<span style='color:#888'>Автоматическая оценка по ROI на одном срезе — ориентировочная "
                          "(объём НЕ учитывает форму узла в 3D), финальная оценка и категория — за врачом. Только "
                          "солидные узлы (v1).</span>")
        .arg(f1(nodule.largestDiameterMm), f1(nodule.meanDiameterMm),
             QString::number(nodule.volumeMm3 / 1000.0, 'f', 2), category);
}

QString aortaVerdictColor(const QString& verdict)
{
    if (verdict.startsWith(QStringLiteral("Аневризма")))
        return QStringLiteral("#ff6060");
    if (verdict.startsWith(QStringLiteral("Расширение")))
        return QStringLiteral("#ffc040");
    if (verdict.startsWith(QStringLiteral("Норма")))
        return QStringLiteral("#70d070");
    return QStringLiteral("#aaaaaa");
}

int measuredLevelCount(const QList<AortaLevel>& levels)
{
    int n = 0;
    for (const AortaLevel& l : levels)
        n += l.diameterMm > 0 ? 1 : 0;
    return n;
}

QString aortaMapSummaryHtml(const QList<AortaLevel>& levels, bool female)
{
    int measured = 0, aneurysms = 0, ectasias = 0;
    double largest = 0.0;
    QString largestName;
    for (const AortaLevel& l : levels) {
        if (!(l.diameterMm > 0))
            continue;
        ++measured;
        const QString verdict = radiocalc::interpretAortaDiameter(l.segment, l.diameterMm, female);
        if (verdict.startsWith(QStringLiteral("Аневризма")))
            ++aneurysms;
        else if (verdict.startsWith(QStringLiteral("Расширение")))
            ++ectasias;
        if (l.diameterMm > largest) {
            largest = l.diameterMm;
            largestName = radiocalc::aortaSegmentName(l.segment);
        }
    }
    if (measured == 0)
        return QStringLiteral("Уровни ещё не измерены.");
    return QStringLiteral("<b>Измерено уровней:</b> %1. <b>Максимальный диаметр:</b> %2 мм (%3). "
                          "<b>Расширение:</b> %4, <b>аневризма:</b> %5.")
        .arg(measured)
        .arg(f1(largest), largestName.toHtmlEscaped())
        .arg(ectasias)
        .arg(aneurysms);
}

QString aortaMapText(const QString& title, const QString& sexText, const QList<AortaLevel>& levels, bool female)
{
    QString text = QStringLiteral("Аортальная карта (%1, пол: %2)\n").arg(title, sexText.toLower());
    for (const AortaLevel& l : levels) {
        if (!(l.diameterMm > 0))
            continue;
        text += QStringLiteral("- %1: %2 мм — %3\n")
                    .arg(radiocalc::aortaSegmentName(l.segment), f1(l.diameterMm),
                         radiocalc::interpretAortaDiameter(l.segment, l.diameterMm, female));
    }
    return text;
}

QString planningWarningsHtml(const QStringList& warnings, bool anyJudged)
{
    if (warnings.isEmpty() && !anyJudged)
        return QString();
    if (warnings.isEmpty())
        return QStringLiteral("<span style='color:#70d070'>✅ Неблагоприятных признаков по заполненным полям нет</span>");
    QString html = QStringLiteral("<span style='color:#ffb040'><b>⚠️ Обратить внимание:</b></span>"
                                  "<ul style='margin-top:2px'>");
    for (const QString& w : warnings)
        html += QStringLiteral("<li>%1</li>").arg(w.toHtmlEscaped());
    return html + QStringLiteral("</ul>");
}

QString taviResultsHtml(const TaviFields& f)
{
    const radiocalc::TaviAnnulusResult a =
        radiocalc::calculateTaviAnnulus(f.annulusAreaMm2, f.annulusPerimeterMm, f.annulusMinMm, f.annulusMaxMm);
    QString html = QStringLiteral("<b>Производные размеры кольца:</b><br>");
    html += a.areaDerivedDiameterMm > 0
                ? QStringLiteral("• Диаметр по площади: <b>%1 мм</b><br>").arg(f1(a.areaDerivedDiameterMm))
                : QStringLiteral("• Диаметр по площади: —<br>");
    html += a.perimeterDerivedDiameterMm > 0
                ? QStringLiteral("• Диаметр по периметру: <b>%1 мм</b><br>").arg(f1(a.perimeterDerivedDiameterMm))
                : QStringLiteral("• Диаметр по периметру: —<br>");
    if (f.annulusMinMm > 0 && f.annulusMaxMm > 0) {
        html += QStringLiteral("• Средний диаметр (Dmin+Dmax)/2: %1 мм; эксцентриситет %2%3<br>")
                    .arg(f1((f.annulusMinMm + f.annulusMaxMm) / 2.0), QString::number(a.eccentricity * 100.0, 'f', 0),
                         a.eccentricity > 0.25 ? QStringLiteral("% (выраженно овальное кольцо)")
                                               : QStringLiteral("%"));
    }
    html += QStringLiteral("<br>");
    html += planningWarningsHtml(
        radiocalc::taviWarnings(f.lcaHeightMm, f.rcaHeightMm, f.sinusMm, a.areaDerivedDiameterMm, f.minIliofemoralMm),
        f.lcaHeightMm > 0 || f.rcaHeightMm > 0 || f.sinusMm > 0 || a.areaDerivedDiameterMm > 0
            || f.minIliofemoralMm > 0);
    html += QStringLiteral("<br><span style='color:#888'>Размер протеза подбирается по площади или периметру кольца "
                           "по таблицам производителя.</span>");
    return html;
}

QString evarResultsHtml(const EvarFields& f)
{
    QString lines;
    if (f.neckDiameterMm > 0)
        lines += QStringLiteral("• Основной модуль при переразмеривании 10–20%: <b>%1–%2 мм</b><br>")
                     .arg(f1(f.neckDiameterMm * 1.1), f1(f.neckDiameterMm * 1.2));
    const struct {
        double mm;
        const char* side;
    } iliacs[] = {{f.rightIliacMm, "правая"}, {f.leftIliacMm, "левая"}};
    for (const auto& iliac : iliacs) {
        if (!(iliac.mm > 0))
            continue;
        lines += QStringLiteral("• Бранша (%1 ОПА) при переразмеривании 10–20%: %2–%3 мм%4<br>")
                     .arg(QString::fromUtf8(iliac.side), f1(iliac.mm * 1.1), f1(iliac.mm * 1.2),
                          iliac.mm > 25 ? QStringLiteral(" — ⚠️ ОПА > 25 мм, может потребоваться посадка в "
                                                         "НПА/расширенная бранша")
                                        : QString());
    }
    if (f.maxAneurysmMm > 0)
        lines += QStringLiteral("• Аневризма: %1<br>")
                     .arg(radiocalc::interpretAaa(f.maxAneurysmMm / 10.0, false).toHtmlEscaped());
    if (f.renalToBifurcationMm > 0)
        lines += QStringLiteral("• Длина нижняя почечная → бифуркация: %1 мм<br>")
                     .arg(QString::number(f.renalToBifurcationMm, 'f', 0));
    QString html;
    if (!lines.isEmpty())
        html = QStringLiteral("<b>Размеры:</b><br>") + lines + QStringLiteral("<br>");
    html += planningWarningsHtml(
        radiocalc::evarWarnings(f.neckDiameterMm, f.neckLengthMm, f.neckAngulationDeg, f.minIliacAccessMm),
        f.neckDiameterMm > 0 || f.neckLengthMm > 0 || f.neckAngulationDeg > 0 || f.minIliacAccessMm > 0);
    return html;
}

QString planningFieldValue(double value, const QString& suffix)
{
    return value > 0 ? f1(value) + suffix : QStringLiteral("—");
}

QString taviPlanningText(const QString& name, const TaviFields& f)
{
    const QString mm = QStringLiteral(" мм");
    const radiocalc::TaviAnnulusResult a =
        radiocalc::calculateTaviAnnulus(f.annulusAreaMm2, f.annulusPerimeterMm, f.annulusMinMm, f.annulusMaxMm);
    QString text = QStringLiteral("Планирование TAVI (%1)\n").arg(name);
    text += QStringLiteral("Кольцо: площадь %1, периметр %2, Dmin %3, Dmax %4\n")
                .arg(planningFieldValue(f.annulusAreaMm2, QStringLiteral(" мм²")),
                     planningFieldValue(f.annulusPerimeterMm, mm), planningFieldValue(f.annulusMinMm, mm),
                     planningFieldValue(f.annulusMaxMm, mm));
    if (a.areaDerivedDiameterMm > 0)
        text += QStringLiteral("Диаметр по площади %1 мм\n").arg(f1(a.areaDerivedDiameterMm));
    if (a.perimeterDerivedDiameterMm > 0)
        text += QStringLiteral("Диаметр по периметру %1 мм\n").arg(f1(a.perimeterDerivedDiameterMm));
    text += QStringLiteral("Синусы %1, СТС %2, высота устья ЛКА %3, ПКА %4, мин. доступ %5\n")
                .arg(planningFieldValue(f.sinusMm, mm), planningFieldValue(f.sinotubularMm, mm),
                     planningFieldValue(f.lcaHeightMm, mm), planningFieldValue(f.rcaHeightMm, mm),
                     planningFieldValue(f.minIliofemoralMm, mm));
    for (const QString& w :
         radiocalc::taviWarnings(f.lcaHeightMm, f.rcaHeightMm, f.sinusMm, a.areaDerivedDiameterMm, f.minIliofemoralMm))
        text += QStringLiteral("! %1\n").arg(w);
    return text;
}

QString evarPlanningText(const QString& name, const EvarFields& f)
{
    const QString mm = QStringLiteral(" мм");
    QString text = QStringLiteral("Планирование EVAR (%1)\n").arg(name);
    text += QStringLiteral("Шейка: диаметр %1, длина %2, ангуляция %3\n")
                .arg(planningFieldValue(f.neckDiameterMm, mm), planningFieldValue(f.neckLengthMm, mm),
                     planningFieldValue(f.neckAngulationDeg, QStringLiteral("°")));
    text += QStringLiteral("Аневризма %1, нижняя почечная → бифуркация %2\n")
                .arg(planningFieldValue(f.maxAneurysmMm, mm), planningFieldValue(f.renalToBifurcationMm, mm));
    text += QStringLiteral("ОПА: правая %1, левая %2; мин. доступ %3\n")
                .arg(planningFieldValue(f.rightIliacMm, mm), planningFieldValue(f.leftIliacMm, mm),
                     planningFieldValue(f.minIliacAccessMm, mm));
    for (const QString& w :
         radiocalc::evarWarnings(f.neckDiameterMm, f.neckLengthMm, f.neckAngulationDeg, f.minIliacAccessMm))
        text += QStringLiteral("! %1\n").arg(w);
    return text;
}

TakeOutcome takeMeasure(TakeRule rule, const TakenMeasure& m)
{
    TakeOutcome out;
    switch (rule) {
    case TakeRule::Larger:
        out.value = m.lengthMm > 0 ? m.lengthMm : m.maxDiameterMm;
        break;
    case TakeRule::Smaller:
        out.value = m.minDiameterMm > 0 ? m.minDiameterMm : m.lengthMm;
        break;
    case TakeRule::Angle:
        if (m.type != kAngleTool) {
            out.message = QStringLiteral("Для ангуляции выделите измерение «Угол».");
            return out;
        }
        out.value = 180.0 - m.angleDeg;
        break;
    }
    if (!(out.value > 0) || !std::isfinite(out.value)) {
        out.value = 0.0;
        out.message = QStringLiteral("Выделенное измерение не подходит для этого поля (нужен отрезок или контур).");
    }
    return out;
}

} // namespace radiocalc::sheets
