#include "calculators/DosePages.h"

#include "calc/RadioCalcCommon.h"
#include "calc/RadioCalcDose.h"
#include "calculators/CalculatorPageKit.h"
#include "calculators/CalculatorResultPanel.h"
#include "viewport/LenientDoubleSpinBox.h"
#include "services/jobs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using calculators::fixed;
using calculators::makeSpinBox;
using calculators::startPage;

namespace {

QString ctDoseRegionName(int code)
{
    static const char* const kNames[] = {"Голова",
                                         "Шея",
                                         "Голова и шея",
                                         "Грудная клетка",
                                         "Брюшная полость",
                                         "Таз",
                                         "Нижние конечности",
                                         "Грудная клетка + брюшная полость",
                                         "Брюшная полость + таз",
                                         "Грудная клетка + брюшная полость + таз",
                                         "Всё тело"};
    if (code < 0 || code >= radiocalc::kCtDoseRegionCount)
        return QString();
    return QString::fromUtf8(kNames[code]);
}

} // namespace

// ---------------------------------------------------------------------------------------------

ContrastDosePage::ContrastDosePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Доза контраста (учёт СКФ)</b><br>Безопасная доза йодсодержащего "
                                                  "контрастного средства по массе тела и скорости клубочковой фильтрации. "
                                                  "СКФ можно ввести или рассчитать по креатинину сыворотки."));
    auto* form = new QFormLayout;
    weight = makeSpinBox(1, 300, 70, " кг");
    egfr = makeSpinBox(1, 200, 90, " мл/мин/1.73м²");
    form->addRow(QStringLiteral("Вес пациента:"), weight);
    form->addRow(QStringLiteral("СКФ:"), egfr);
    layout->addLayout(form);

    // Most requests carry a creatinine, not an eGFR: the field can be filled from it here.
    auto* box = new QGroupBox(QStringLiteral("СКФ по креатинину"), this);
    auto* boxForm = new QFormLayout(box);
    auto* creatinineRow = new QHBoxLayout;
    creatinine = makeSpinBox(0.01, 3000, 80, "");
    creatinine->setDecimals(1);
    creatinine->setTrailingZerosShown(false);
    creatinine->setValue(80);
    creatinineUnit = new QComboBox(box);
    creatinineUnit->addItem(QStringLiteral("мкмоль/л"), QStringLiteral("umol"));
    creatinineUnit->addItem(QStringLiteral("мг/дл"), QStringLiteral("mgdl"));
    creatinineRow->addWidget(creatinine, 1);
    creatinineRow->addWidget(creatinineUnit);
    boxForm->addRow(QStringLiteral("Креатинин сыворотки:"), creatinineRow);
    age = makeSpinBox(0, 120, 50, " лет");
    age->setDecimals(0);
    age->setSingleStep(1);
    boxForm->addRow(QStringLiteral("Возраст:"), age);
    sex = new QComboBox(box);
    sex->addItem(QStringLiteral("Мужской"), false);
    sex->addItem(QStringLiteral("Женский"), true);
    boxForm->addRow(QStringLiteral("Пол:"), sex);
    height = makeSpinBox(30, 220, 120, " см");
    boxForm->addRow(QStringLiteral("Рост (дети до 18 лет):"), height);
    auto* egfrButton = new QPushButton(QStringLiteral("Рассчитать СКФ"), box);
    egfrStatus = new QLabel(box);
    egfrStatus->setWordWrap(true);
    boxForm->addRow(egfrButton, egfrStatus);
    layout->addWidget(box);
    connect(egfrButton, &QPushButton::clicked, this, &ContrastDosePage::calculateEgfr);
    connect(age, &QDoubleSpinBox::valueChanged, this, &ContrastDosePage::updateEgfrInputs);
    // µmol/l are mostly whole numbers on a laboratory sheet (a tenth where one is given), mg/dl
    // carry two decimals.
    connect(creatinineUnit, &QComboBox::currentIndexChanged, this, [this] {
        const bool umol = creatinineUnit->currentData().toString() == QLatin1String("umol");
        creatinine->setDecimals(umol ? 1 : 2);
        creatinine->setTrailingZerosShown(!umol);
    });
    // A key the field cannot take is said, not swallowed: a dropped point would turn 88.4 into 884.
    if (auto* edit = creatinine->findChild<QLineEdit*>())
        connect(edit, &QLineEdit::inputRejected, this, [this] {
            egfrStatus->setText(QStringLiteral("⚠️ Креатинин: введите число, дробную часть — через точку или запятую "
                                               "(не более %1 знака после неё).")
                                    .arg(creatinine->decimals()));
        });
    // A computed eGFR belongs to the creatinine box as it was: any change there unbinds it.
    for (LenientDoubleSpinBox* input : {creatinine, age, height})
        connect(input, &QDoubleSpinBox::valueChanged, this, &ContrastDosePage::forgetComputedEgfr);
    for (QComboBox* input : {creatinineUnit, sex})
        connect(input, &QComboBox::currentIndexChanged, this, &ContrastDosePage::forgetComputedEgfr);
    updateEgfrInputs();

    result = calculators::finishPage(this, layout);
}

void ContrastDosePage::updateEgfrInputs()
{
    // Bedside Schwartz uses height and no sex; CKD-EPI the other way round.
    const bool child = age->value() < 18.0;
    height->setEnabled(child);
    sex->setEnabled(!child);
}

void ContrastDosePage::forgetComputedEgfr()
{
    egfrSource.clear();
    filledEgfr = -1.0;
    egfrStatus->clear();
}

void ContrastDosePage::calculateEgfr()
{
    const bool umol = creatinineUnit->currentData().toString() == QLatin1String("umol");
    const double mgDl = umol ? radiocalc::creatinineUmolToMgDl(creatinine->value()) : creatinine->value();
    const bool child = age->value() < 18.0;
    const std::optional<double> value =
        child ? radiocalc::egfrSchwartzBedside(height->value(), mgDl)
              : radiocalc::egfrCkdEpi2021(mgDl, age->value(), sex->currentData().toBool());
    const QString formula = child ? QStringLiteral("формула Шварца (прикроватная, 2009)")
                                  : QStringLiteral("CKD-EPI 2021 без расового коэффициента");
    if (!value) {
        egfrSource.clear();
        filledEgfr = -1.0;
        egfrStatus->setText(QStringLiteral("СКФ: %1").arg(radiocalc::noVerdictText()));
        return;
    }
    egfr->setValue(*value);
    filledEgfr = egfr->value();
    const QString creatinineText =
        QStringLiteral("%1 %2").arg(umol ? QString::number(creatinine->value(), 'g', 6) : fixed(creatinine->value(), 2),
                                    creatinineUnit->currentText());
    egfrSource = child ? QStringLiteral("%1; креатинин %2, рост %3 см").arg(formula, creatinineText, fixed(height->value(), 0))
                       : QStringLiteral("%1; креатинин %2, %3 лет, %4")
                             .arg(formula, creatinineText, fixed(age->value(), 0), sex->currentText().toLower());
    egfrStatus->setText(QStringLiteral("СКФ = %1 мл/мин/1.73м² — %2").arg(fixed(*value, 1), formula));
    // A result already shown was made from the old eGFR: the page must not show both at once.
    if (!result->resultText().isEmpty())
        calculate();
}

void ContrastDosePage::calculate()
{
    const radiocalc::ContrastDoseResult r = radiocalc::calculateContrastDose(weight->value(), egfr->value());
    const auto dose = [](double ml) {
        return std::isfinite(ml) ? fixed(ml, 0) : radiocalc::noVerdictText();
    };
    const QString source = !egfrSource.isEmpty() && egfr->value() == filledEgfr
                               ? QStringLiteral("• СКФ рассчитана: %1\n").arg(egfrSource)
                               : QString();
    result->setResultText(QStringLiteral("💉 Доза контраста:\n• Вес: %1 кг  СКФ: %2 мл/мин/1.73м²\n%7• Стандартная доза "
                                         "(1.5 мл/кг): %3 мл\n• 👉 Рекомендуемая безопасная доза: %4 мл\n• Риск КИН: %5\n"
                                         "• Рекомендация: %6\n\nℹ️ КИН — контраст-индуцированная нефропатия\n"
                                         "ℹ️ Профилактическая гидратация — по ESUR 2018 и ACR–NKF 2020\n"
                                         "ℹ️ Ориентировочный расчёт — окончательное решение за лечащим врачом")
                              .arg(fixed(weight->value(), 1), fixed(egfr->value(), 0), dose(r.standardDoseMl),
                                   dose(r.maxSafeDoseMl), r.riskText, r.recommendation, source));
}

// ---------------------------------------------------------------------------------------------

CtDoseFromDlpPage::CtDoseFromDlpPage(db::Database* db, const QString& uid, QWidget* parent)
    : QWidget(parent)
    , database(db)
    , studyUid(uid)
{
    auto* layout = startPage(
        this, QStringLiteral("<b>Эффективная доза КТ по Total DLP</b><br>E = Edlp × DLP. Total DLP (мГр·см) — берётся с "
                             "дозового отчёта аппарата (итоговое значение по всему исследованию, суммарно по всем "
                             "сериям/фазам), либо автоматически — из уже импортированного в исследование DICOM SR-объекта "
                             "(Radiation Dose Structured Report), если он есть. Коэффициенты Edlp — по AAPM Report 96 (2008; "
                             "Shrimpton, 2005): для детей до 12 лет — по фантому 16 см, для взрослых — 32 см (тело) и "
                             "16 см (голова, шея); группа 12–17 лет — по коэффициентам взрослых."));
    if (database && !studyUid.isEmpty()) {
        auto* row = new QHBoxLayout;
        searchButton = new QPushButton(QStringLiteral("Найти Total DLP в этом исследовании"), this);
        status = new QLabel(this);
        status->setWordWrap(true);
        status->setStyleSheet(QStringLiteral("color: #888;"));
        // Series descriptions come from outside: never rendered as markup.
        status->setTextFormat(Qt::PlainText);
        status->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(searchButton, 0);
        row->addWidget(status, 1);
        layout->addLayout(row);
        connect(searchButton, &QPushButton::clicked, this, &CtDoseFromDlpPage::findTotalDlpInStudy);
        searchWatcher = new QFutureWatcher<dosesearch::FileReads>(this);
        connect(searchWatcher, &QFutureWatcherBase::finished, this, [this] {
            searchButton->setEnabled(true);
            // Disabling the button moved the keyboard focus on; a keyboard user gets it back.
            if (refocusSearch)
                searchButton->setFocus(Qt::OtherFocusReason);
            applySearch(searchInput, searchWatcher->result());
        });
    }

    auto* form = new QFormLayout;
    dlp = makeSpinBox(0, 100000, 500, " мГр·см");
    dlp->setDecimals(2);
    dlp->setValue(500);
    phantom = new QComboBox(this);
    phantom->addItem(QStringLiteral("16 см (голова/шея)"), 0);
    phantom->addItem(QStringLiteral("32 см (тело)"), 1);
    region = new QComboBox(this);
    ageGroup = new QComboBox(this);
    const char* const ages[] = {"0 – 6 мес.", "6 мес. – 2 года", "2 – 7 лет", "7 – 12 лет", "12 – 17 лет", "Взрослые"};
    for (int i = 0; i < radiocalc::kCtDoseAgeGroupCount; ++i)
        ageGroup->addItem(QString::fromUtf8(ages[i]), i);
    ageGroup->setCurrentIndex(radiocalc::kCtDoseAgeGroupCount - 1);
    form->addRow(QStringLiteral("Total DLP:"), dlp);
    form->addRow(QStringLiteral("Референсный фантом:"), phantom);
    form->addRow(QStringLiteral("Область сканирования:"), region);
    form->addRow(QStringLiteral("Возрастная группа:"), ageGroup);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
    connect(phantom, &QComboBox::currentIndexChanged, this, &CtDoseFromDlpPage::populateRegions);
    populateRegions();
}

void CtDoseFromDlpPage::populateRegions()
{
    region->clear();
    for (int code : radiocalc::ctDoseRegionsForPhantom(phantom->currentData().toInt()))
        region->addItem(ctDoseRegionName(code), code);
}

void CtDoseFromDlpPage::selectPhantomAndRegion(int phantomCode, int regionCode)
{
    const int p = phantom->findData(phantomCode);
    if (p >= 0)
        phantom->setCurrentIndex(p);
    const int r = region->findData(regionCode);
    if (r >= 0)
        region->setCurrentIndex(r);
}

void CtDoseFromDlpPage::calculate()
{
    const int p = phantom->currentData().toInt();
    const int r = region->currentData().toInt();
    const int age = ageGroup->currentData().toInt();
    const std::optional<double> k = radiocalc::ctDoseCoefficient(p, r, age);
    if (!k) {
        result->setResultText(QStringLiteral("⚠️ Для комбинации «%1» + фантом «%2» + «%3» коэффициент Edlp в AAPM "
                                             "Report 96 не определён (коэффициенты детей до 12 лет даны для фантома 16 см, "
                                             "взрослых и подростков 12–17 лет — для фантома 32 см по телу и 16 см по голове "
                                             "и шее). Попробуйте другой фантом.")
                                  .arg(region->currentText(), phantom->currentText(), ageGroup->currentText()));
        return;
    }
    // Empty for a DLP of 0: the field was not filled in.
    const std::optional<double> dose = radiocalc::calculateEffectiveDose(dlp->value(), p, r, age);
    const QString none = radiocalc::noVerdictText();
    result->setResultText(QStringLiteral("☢️ Эффективная доза КТ:\n• Total DLP: %1\n• Область: %2, фантом %3\n"
                                         "• Возрастная группа: %4\n• Edlp: %5 мЗв/(мГр·см)\n• 👉 Эффективная доза: %6\n"
                                         "%7\nℹ️ E = Edlp × DLP, коэффициенты — AAPM Report 96 (2008)\n"
                                         "ℹ️ Расчётная оценка — не заменяет данные из дозового отчёта аппарата, если он "
                                         "указывает эффективную дозу напрямую")
                              .arg(dose ? fixed(dlp->value(), 2) + QStringLiteral(" мГр·см") : none,
                                   region->currentText(), phantom->currentText(), ageGroup->currentText(), fixed(*k, 5),
                                   dose ? fixed(*dose, 3) + QStringLiteral(" мЗв") : none,
                                   dose ? QStringLiteral("• %1\n").arg(radiocalc::doseBackgroundEquivalent(*dose))
                                        : QString()));
}

QString CtDoseFromDlpPage::effectiveDoseLine(double value) const
{
    const int p = phantom->currentData().toInt();
    const int r = region->currentData().toInt();
    const int age = ageGroup->currentData().toInt();
    if (!radiocalc::ctDoseCoefficient(p, r, age))
        return QStringLiteral("(эффективную дозу в мЗв для текущего выбора области/фантома/возраста посчитать нельзя — "
                              "коэффициент не определён, см. ниже)");
    const std::optional<double> dose = radiocalc::calculateEffectiveDose(value, p, r, age);
    return QStringLiteral("👉 Эффективная доза для «%1», фантом %2, %3: %4")
        .arg(region->currentText(), phantom->currentText(), ageGroup->currentText(),
             dose ? QStringLiteral("≈ %1 мЗв").arg(fixed(*dose, 2)) : radiocalc::noVerdictText());
}

void CtDoseFromDlpPage::findTotalDlpInStudy()
{
    if (!database || !searchWatcher || searchWatcher->isRunning())
        return;
    // The archive answers here, on its own thread; the file reads go to the pool.
    searchInput = dosesearch::collect(*database, studyUid);
    refocusSearch = searchButton->hasFocus();
    searchButton->setEnabled(false);
    searchWatcher->setFuture(jobs::future([input = searchInput] { return dosesearch::readFiles(input); }));
}

void CtDoseFromDlpPage::setStatus(const QString& styleSheet, const QString& text)
{
    status->setStyleSheet(styleSheet);
    status->setText(text);
}

void CtDoseFromDlpPage::applySearch(const dosesearch::StudyInput& input, const dosesearch::FileReads& reads)
{
    if (reads.totalDlp) {
        dlp->setValue(*reads.totalDlp);
        if (!input.ctSeries.isEmpty()) {
            const dosesearch::CtSeries& first = input.ctSeries.first();
            if (const auto guess = radiocalc::guessCtDoseRegion(first.bodyPart, reads.firstCtProtocol, first.description,
                                                                input.studyDescription))
                selectPhantomAndRegion(guess->phantom, guess->region);
        }
        setStatus(QStringLiteral("color: #6c6;"),
                  QStringLiteral("✅ Найден точный Total DLP = %1 мГр·см — поле ниже заполнено автоматически (разбивки по "
                                 "зонам для точного SR-итога нет, область ниже подобрана автоматически по первой КТ-серии — "
                                 "проверьте, что она верна).\n%2")
                      .arg(fixed(*reads.totalDlp, 2), effectiveDoseLine(*reads.totalDlp)));
        return;
    }
    applyEstimate(input, reads);
}

void CtDoseFromDlpPage::applyEstimate(const dosesearch::StudyInput& input, const dosesearch::FileReads& reads)
{
    struct Zone {
        double dlp = 0.0;
        QStringList lines;
    };
    // One zone per region and phantom: a region met on two phantoms is converted with each one's
    // coefficient.
    QMap<QPair<int, int>, Zone> zones;
    const int age = ageGroup->currentData().toInt();
    int used = 0, singleFrame = 0, unrecognised = 0;
    double unrecognisedDlp = 0.0, total = 0.0;
    for (int i = 0; i < input.ctSeries.size() && i < reads.ct.size(); ++i) {
        const dosesearch::CtSeries& series = input.ctSeries.at(i);
        const dosesearch::CtReads& read = reads.ct.at(i);
        if (series.rowCount < 2) {
            ++singleFrame;
            continue;
        }
        if (!read.ctdiVol)
            continue;
        const double estimate = series.scanLengthCm * *read.ctdiVol;
        ++used;
        total += estimate;
        std::optional<radiocalc::CtDoseRegionGuess> decided =
            radiocalc::guessCtDoseRegion(series.bodyPart, read.protocol, series.description, input.studyDescription);
        if (read.headPhantom == true) {
            // Children's body protocols are dosed on the 16 cm phantom: a body region keeps its place
            // on that phantom. Where the table has no 16 cm value for it (adults), the zone says so
            // rather than take a head coefficient, which would be several times too low.
            if (!decided)
                decided = radiocalc::CtDoseRegionGuess{0, 0};
            else
                decided->phantom = 0;
        } else if (read.headPhantom == false && decided && decided->phantom == 0) {
            decided.reset();
        }
        if (!decided) {
            ++unrecognised;
            unrecognisedDlp += estimate;
            continue;
        }
        Zone& zone = zones[qMakePair(decided->region, decided->phantom)];
        zone.dlp += estimate;
        zone.lines << QStringLiteral("%1 (%2 мГр·см)").arg(series.label, fixed(estimate, 1));
    }

    if (used == 0) {
        if (reads.srSeries > 0)
            setStatus(QStringLiteral("color: #d88;"),
                      QStringLiteral("⚠️ Найдено SR-объектов: %1 (проверено файлов: %2), но пункт «Total DLP» в них не "
                                     "обнаружен, и ни в одной серии нет тега CTDIvol для оценки. Введите Total DLP вручную.")
                          .arg(reads.srSeries)
                          .arg(reads.srFilesChecked));
        else
            setStatus(QStringLiteral("color: #d88;"),
                      QStringLiteral("⚠️ В этом исследовании не найдено ни SR-объекта с дозой, ни серий с тегом CTDIvol "
                                     "(0018,9345). Введите Total DLP вручную с дозового отчёта аппарата (если он сохранён "
                                     "картинкой — прочитайте значение непосредственно с неё)."));
        return;
    }

    dlp->setValue(total);
    QStringList zoneLines;
    double totalDose = 0.0;
    bool someUndefined = false;
    QPair<int, int> largest;
    double largestDlp = -1.0;
    for (auto it = zones.cbegin(); it != zones.cend(); ++it) {
        const int regionCode = it.key().first;
        const int phantomCode = it.key().second;
        const QString joined = it.value().lines.join(QStringLiteral(", "));
        // The coefficient, not the dose, decides: a zone whose series gave 0 mGy·cm still has one.
        if (const auto k = radiocalc::ctDoseCoefficient(phantomCode, regionCode, age)) {
            const double dose = *k * it.value().dlp;
            totalDose += dose;
            zoneLines << QStringLiteral("%1: %2 мГр·см → ≈ %3 мЗв [%4]")
                             .arg(ctDoseRegionName(regionCode), fixed(it.value().dlp, 1), fixed(dose, 2), joined);
        } else {
            someUndefined = true;
            zoneLines << QStringLiteral("%1: %2 мГр·см → мЗв не определён для этой возрастной группы [%3]")
                             .arg(ctDoseRegionName(regionCode), fixed(it.value().dlp, 1), joined);
        }
        if (it.value().dlp > largestDlp) {
            largestDlp = it.value().dlp;
            largest = it.key();
        }
    }
    if (largestDlp >= 0)
        selectPhantomAndRegion(largest.second, largest.first);

    QString notes;
    if (singleFrame > 0)
        notes += QStringLiteral(" Однокадровых серий не учтено (скауты и т.п.): %1.").arg(singleFrame);
    if (unrecognised > 0)
        notes += QStringLiteral(" Область не распознана у %1 серии(й) (суммарно %2 мГр·см — учтены в Total DLP выше, но НЕ в "
                                "разбивке по зонам/итоговой дозе в мЗв).")
                     .arg(QString::number(unrecognised), fixed(unrecognisedDlp, 1));
    const QString warning = someUndefined ? QStringLiteral(" ⚠️ Для части зон коэффициент Edlp не определён — их доза не "
                                                           "вошла в общую сумму в мЗв ниже.")
                                          : QString();
    setStatus(QStringLiteral("color: #cc6;"),
              QStringLiteral("🟡 Точного SR-объекта с дозой не найдено — ОЦЕНКА по CTDIvol × протяжённости скана, суммарно "
                             "по %1 сериям: %2 мГр·см.%3%4\n\nПо зонам:\n%5\n\n👉 Суммарная эффективная доза по всему "
                             "исследованию: %6\n%7")
                  .arg(QString::number(used), fixed(total, 1), notes, warning, zoneLines.join(QLatin1Char('\n')),
                       // No zone with a coefficient: no sum to state.
                       totalDose > 0.0 ? QStringLiteral("≈ %1 мЗв").arg(fixed(totalDose, 2)) : radiocalc::noVerdictText(),
                       radiocalc::doseBackgroundEquivalent(totalDose)));
}

// ---------------------------------------------------------------------------------------------

DexaScorePage::DexaScorePage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = startPage(this, QStringLiteral("<b>Денситометрия (DEXA): T-score / Z-score</b><br>Категории ВОЗ по T-score "
                                                  "и оценка Z-score относительно возрастной нормы."));
    auto* form = new QFormLayout;
    const auto scoreBox = [] {
        auto* box = new LenientDoubleSpinBox;
        box->setRange(-6, 4);
        box->setDecimals(1);
        box->setSingleStep(0.1);
        box->setValue(-1);
        return box;
    };
    tScore = scoreBox();
    zScore = scoreBox();
    site = new QComboBox(this);
    for (const QString& text : {QStringLiteral("Поясничный отдел позвоночника"), QStringLiteral("Шейка бедра"),
                                QStringLiteral("Дистальный отдел предплечья"), QStringLiteral("Всё тело")})
        site->addItem(text, text.toLower());
    form->addRow(QStringLiteral("T-score:"), tScore);
    form->addRow(QStringLiteral("Z-score (если измерялся):"), zScore);
    form->addRow(QStringLiteral("Область измерения:"), site);
    layout->addLayout(form);
    result = calculators::finishPage(this, layout);
}

void DexaScorePage::calculate()
{
    const double t = tScore->value();
    const double z = zScore->value();
    const QString siteText = site->currentData().toString();
    result->setResultText(QStringLiteral("🦴 Денситометрия (DEXA):\n• Область: %1\n• T-score: %2 → %3\n• Z-score: %4 → %5\n"
                                         "• 👉 %6\n\nℹ️ Критерии ВОЗ для T-score (постменопауза/мужчины >50 лет)\n"
                                         "ℹ️ Z-score — для молодых пациентов и детей")
                              .arg(siteText, fixed(t, 1), radiocalc::interpretTScore(t), fixed(z, 1),
                                   radiocalc::interpretZScore(z), radiocalc::fractureRiskInterpretation(t, siteText)));
}
