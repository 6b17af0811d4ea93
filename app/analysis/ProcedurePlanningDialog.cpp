#include "analysis/ProcedurePlanningDialog.h"

#include "viewport/LenientDoubleSpinBox.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kAnnulusArea = QStringLiteral("Площадь кольца:");
const QString kAnnulusPerimeter = QStringLiteral("Периметр кольца:");
const QString kAnnulusMin = QStringLiteral("Минимальный диаметр:");
const QString kAnnulusMax = QStringLiteral("Максимальный диаметр:");
const QString kSinus = QStringLiteral("Диаметр синусов Вальсальвы:");
const QString kStj = QStringLiteral("Синотубулярное соединение:");
const QString kLca = QStringLiteral("Высота устья ЛКА:");
const QString kRca = QStringLiteral("Высота устья ПКА:");
const QString kIliofemoral = QStringLiteral("Мин. подвздошно-бедренный диаметр:");
const QString kNeckDiameter = QStringLiteral("Диаметр шейки:");
const QString kNeckLength = QStringLiteral("Длина шейки:");
const QString kNeckAngle = QStringLiteral("Ангуляция шейки:");
const QString kAneurysm = QStringLiteral("Макс. диаметр аневризмы:");
const QString kRenalBifurcation = QStringLiteral("Нижняя почечная → бифуркация:");
const QString kRightIliac = QStringLiteral("Правая ОПА (зона посадки):");
const QString kLeftIliac = QStringLiteral("Левая ОПА (зона посадки):");
const QString kIliacAccess = QStringLiteral("Мин. диаметр подвздошного доступа:");

QLabel* header(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    return label;
}

QLabel* resultLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

ProcedurePlanningDialog::ProcedurePlanningDialog(MeasurementProvider providerIn, const QString& nameIn,
                                                 QWidget* parent)
    : QDialog(parent), provider(std::move(providerIn)), name(nameIn)
{
    setWindowTitle(QStringLiteral("Планирование TAVI / EVAR — %1").arg(name));
    setAttribute(Qt::WA_DeleteOnClose);
    windowsize::resizeWithinScreen(this, 760, 720);

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("Нарисуйте измерение в окне MPR (контур — «Сглаженный контур», высоты и диаметры — «Линейка», "
                       "ангуляция — «Угол»), выделите его кликом и нажмите «Взять» в нужной строке. Для кольца "
                       "аортального клапана выставьте двойную косую плоскость через нижние точки трёх створок "
                       "(режим «Захват осей»). Значения можно вписать вручную."),
        this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#aaa;"));
    layout->addWidget(hint);

    tabWidget = new QTabWidget(this);
    layout->addWidget(tabWidget, 1);
    const auto makeTab = [this](const QString& title, QGridLayout** grid, QLabel** result) {
        auto* scroll = new QScrollArea(tabWidget);
        scroll->setWidgetResizable(true);
        auto* content = new QWidget(scroll);
        auto* column = new QVBoxLayout(content);
        *grid = new QGridLayout;
        column->addLayout(*grid);
        *result = resultLabel(content);
        column->addWidget(*result);
        column->addStretch();
        scroll->setWidget(content);
        tabWidget->addTab(scroll, title);
        return content;
    };

    using radiocalc::sheets::TakeRule;
    const QString mm = QStringLiteral(" мм");
    const QString largest = QStringLiteral("Отрезок или контур (берётся макс. диаметр)");
    const QString ostium = QStringLiteral("Отрезок от плоскости кольца до нижнего края устья");
    const QString iliacZone = QStringLiteral("Диаметр общей подвздошной артерии в зоне посадки бранши");

    QGridLayout* tavi = nullptr;
    QWidget* taviPage = makeTab(QStringLiteral("TAVI"), &tavi, &taviResults);
    tavi->addWidget(header(QStringLiteral("<b>Фиброзное кольцо</b>"), taviPage), 0, 0, 1, 2);
    auto* annulusButton = new QPushButton(QStringLiteral("Взять контур кольца"), taviPage);
    annulusButton->setToolTip(QStringLiteral("Выделенный контур (сглаженный контур/многоугольник/эллипс) в двойной "
                                             "косой плоскости кольца — заполнит площадь, периметр, мин. и макс. "
                                             "диаметры."));
    tavi->addWidget(annulusButton, 0, 2);
    connect(annulusButton, &QPushButton::clicked, this, &ProcedurePlanningDialog::takeAnnulusContour);
    addMeasureRow(tavi, 1, kAnnulusArea, QStringLiteral(" мм²"), std::nullopt, QString(), true);
    addMeasureRow(tavi, 2, kAnnulusPerimeter, mm, std::nullopt, QString(), true);
    addMeasureRow(tavi, 3, kAnnulusMin, mm, std::nullopt, QString(), true);
    addMeasureRow(tavi, 4, kAnnulusMax, mm, std::nullopt, QString(), true);
    tavi->addWidget(header(QStringLiteral("<b>Корень аорты и доступ</b>"), taviPage), 5, 0, 1, 3);
    addMeasureRow(tavi, 6, kSinus, mm, TakeRule::Larger, largest, true);
    addMeasureRow(tavi, 7, kStj, mm, TakeRule::Larger, largest, true);
    addMeasureRow(tavi, 8, kLca, mm, TakeRule::Larger, ostium, true);
    addMeasureRow(tavi, 9, kRca, mm, TakeRule::Larger, ostium, true);
    addMeasureRow(tavi, 10, kIliofemoral, mm, TakeRule::Smaller,
                  QStringLiteral("Наименьший просвет на пути доставки (отрезок или контур — берётся мин. диаметр)"),
                  true);

    QGridLayout* evar = nullptr;
    QWidget* evarPage = makeTab(QStringLiteral("EVAR"), &evar, &evarResults);
    evar->addWidget(header(QStringLiteral("<b>Проксимальная шейка</b>"), evarPage), 0, 0, 1, 3);
    addMeasureRow(evar, 1, kNeckDiameter, mm, TakeRule::Larger,
                  QStringLiteral("Наружный диаметр стенка–стенка у нижней почечной артерии"), false);
    addMeasureRow(evar, 2, kNeckLength, mm, TakeRule::Larger,
                  QStringLiteral("От нижней почечной артерии до начала аневризмы"), false);
    addMeasureRow(evar, 3, kNeckAngle, QStringLiteral("°"), TakeRule::Angle,
                  QStringLiteral("Инструмент «Угол»: вершина в начале аневризмы, лучи по оси шейки и по оси "
                                 "аневризмы. Переносится как 180° − угол (отклонение от прямой оси)."),
                  false);
    evar->addWidget(header(QStringLiteral("<b>Аневризма и подвздошные артерии</b>"), evarPage), 4, 0, 1, 3);
    addMeasureRow(evar, 5, kAneurysm, mm, TakeRule::Larger, QStringLiteral("Наружный диаметр перпендикулярно оси"),
                  false);
    addMeasureRow(evar, 6, kRenalBifurcation, mm, TakeRule::Larger,
                  QStringLiteral("Длина по центральной линии (удобно мерить на криволинейной реконструкции)"), false);
    addMeasureRow(evar, 7, kRightIliac, mm, TakeRule::Larger, iliacZone, false);
    addMeasureRow(evar, 8, kLeftIliac, mm, TakeRule::Larger, iliacZone, false);
    addMeasureRow(evar, 9, kIliacAccess, mm, TakeRule::Smaller,
                  QStringLiteral("Наименьший просвет наружной подвздошной/бедренной артерии"), false);

    auto* note = new QLabel(QStringLiteral("Пороги — общие для большинства систем ориентиры (EAU/ESVS, консенсусы по "
                                           "TAVI-КТ SCCT); конкретные модели и размеры протезов подбираются по "
                                           "инструкции производителя. Автоматический расчёт, решение — за командой."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#888;"));
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* copy = new QPushButton(QStringLiteral("Копировать текст"), this);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(planningText()); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    updateTaviResults();
    updateEvarResults();
}

LenientDoubleSpinBox* ProcedurePlanningDialog::makeMeasureSpinBox(const QString& suffix, QWidget* parent)
{
    auto* box = new LenientDoubleSpinBox(parent);
    box->setRange(0, suffix.contains(QStringLiteral("мм²")) ? 5000 : (suffix == QStringLiteral("°") ? 180 : 400));
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSpecialValueText(QStringLiteral("—"));
    box->setSuffix(suffix);
    box->setMinimumWidth(110);
    box->setValue(0);
    return box;
}

LenientDoubleSpinBox* ProcedurePlanningDialog::addMeasureRow(QGridLayout* grid, int gridRow, const QString& label,
                                                             const QString& suffix,
                                                             std::optional<radiocalc::sheets::TakeRule> rule,
                                                             const QString& hint, bool tavi)
{
    QWidget* page = grid->parentWidget();
    auto* text = new QLabel(label, page);
    LenientDoubleSpinBox* box = makeMeasureSpinBox(suffix, page);
    grid->addWidget(text, gridRow, 0);
    grid->addWidget(box, gridRow, 1);
    text->setToolTip(hint);
    box->setToolTip(hint);
    if (rule) {
        auto* take = new QPushButton(QStringLiteral("Взять"), page);
        take->setToolTip(hint);
        take->setObjectName(QStringLiteral("take:") + label);
        grid->addWidget(take, gridRow, 2);
        const radiocalc::sheets::TakeRule r = *rule;
        connect(take, &QPushButton::clicked, this, [this, box, r] { takeMeasurement(box, r); });
    }
    connect(box, &QDoubleSpinBox::valueChanged, this,
            tavi ? &ProcedurePlanningDialog::updateTaviResults : &ProcedurePlanningDialog::updateEvarResults);
    rows.append({label, box});
    return box;
}

LenientDoubleSpinBox* ProcedurePlanningDialog::field(const QString& label) const
{
    for (const Row& r : rows)
        if (r.label == label)
            return r.box;
    return nullptr;
}

double ProcedurePlanningDialog::value(const QString& label) const
{
    const LenientDoubleSpinBox* box = field(label);
    return box ? box->value() : 0.0;
}

void ProcedurePlanningDialog::takeMeasurement(LenientDoubleSpinBox* box, radiocalc::sheets::TakeRule rule)
{
    const std::optional<MprViewportWidget::MeasurementGeometry> m =
        provider ? provider() : std::optional<MprViewportWidget::MeasurementGeometry>();
    if (!m) {
        QMessageBox::information(this, QStringLiteral("Планирование"),
                                 QStringLiteral("Выделите измерение в окне MPR (клик по нему), затем нажмите "
                                                "«Взять»."));
        return;
    }
    const radiocalc::sheets::TakeOutcome out =
        radiocalc::sheets::takeMeasure(rule, {m->type, m->lengthMm, m->angleDeg, m->minDiameterMm, m->maxDiameterMm});
    if (!out.message.isEmpty()) {
        plaintext::information(this, QStringLiteral("Планирование"), out.message);
        return;
    }
    box->setValue(out.value);
}

void ProcedurePlanningDialog::takeAnnulusContour()
{
    const std::optional<MprViewportWidget::MeasurementGeometry> m =
        provider ? provider() : std::optional<MprViewportWidget::MeasurementGeometry>();
    if (!m || !(m->areaMm2 > 0)) {
        QMessageBox::information(this, QStringLiteral("Планирование TAVI"),
                                 QStringLiteral("Выделите КОНТУР кольца (сглаженный контур, многоугольник или эллипс) "
                                                "в окне MPR и нажмите кнопку снова."));
        return;
    }
    field(kAnnulusArea)->setValue(m->areaMm2);
    field(kAnnulusPerimeter)->setValue(m->perimeterMm);
    field(kAnnulusMin)->setValue(m->minDiameterMm);
    field(kAnnulusMax)->setValue(m->maxDiameterMm);
}

radiocalc::sheets::TaviFields ProcedurePlanningDialog::taviFields() const
{
    return {value(kAnnulusArea), value(kAnnulusPerimeter), value(kAnnulusMin), value(kAnnulusMax), value(kSinus),
            value(kStj),         value(kLca),              value(kRca),        value(kIliofemoral)};
}

radiocalc::sheets::EvarFields ProcedurePlanningDialog::evarFields() const
{
    return {value(kNeckDiameter), value(kNeckLength), value(kNeckAngle), value(kAneurysm),
            value(kRenalBifurcation), value(kRightIliac), value(kLeftIliac), value(kIliacAccess)};
}

void ProcedurePlanningDialog::updateTaviResults()
{
    if (taviResults)
        taviResults->setText(radiocalc::sheets::taviResultsHtml(taviFields()));
}

void ProcedurePlanningDialog::updateEvarResults()
{
    if (evarResults)
        evarResults->setText(radiocalc::sheets::evarResultsHtml(evarFields()));
}

QString ProcedurePlanningDialog::planningText() const
{
    return tabWidget->currentIndex() == 1 ? radiocalc::sheets::evarPlanningText(name, evarFields())
                                          : radiocalc::sheets::taviPlanningText(name, taviFields());
}
