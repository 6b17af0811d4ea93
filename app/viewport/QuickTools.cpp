#include "viewport/QuickTools.h"

#include "services/icons.h"
#include "widgets/ConstantLists.h"
#include "widgets/windowsize.h"

#include "db/SettingsStore.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quicktools {

namespace {

void selectData(QComboBox* box, int mode)
{
    const int i = box->findData(mode);
    box->setCurrentIndex(i >= 0 ? i : 0);
}

} // namespace

const QList<Tool>& catalogue()
{
    static const QList<Tool> tools = [] {
        return QList<Tool>{
            {MeasurePan, QStringLiteral("Обзор"), icons::pan()},
            {MeasureZoom, QStringLiteral("Zoom"), icons::zoomTool()},
            {MeasureWindowLevel, QStringLiteral("Яркость (ЛКМ)"), icons::windowLevel()},
            {MeasureDistance, QStringLiteral("Линейка"), icons::distance()},
            {MeasureAngle, QStringLiteral("Угол"), icons::angle()},
            {MeasureCobb, QStringLiteral("Угол Кобба"), icons::angle()},
            {MeasureRoiEllipse, QStringLiteral("ROI (HU)"), icons::roiEllipse()},
            {MeasureFreehandRoi, QStringLiteral("Произвольная ROI (HU)"), icons::freehandRoi()},
            {MeasureEllipseArea, QStringLiteral("Эллипс (площадь)"), icons::ellipseAreaIcon()},
            {MeasurePolygon, QStringLiteral("Многоугольник"), icons::polygonShape()},
            {MeasureSmoothContour, QStringLiteral("Сглаженный контур"), icons::smoothPolygonShape()},
            {MeasureArrow, QStringLiteral("Стрелка"), icons::arrowPointer()},
            {MeasureText, QStringLiteral("Текст"), icons::textLabel()},
            {MeasureFreehandDraw, QStringLiteral("Рисование"), icons::freehandDraw()},
            {MeasureCursor3D, QStringLiteral("3D-курсор"), icons::cursor3D()},
            {MeasureScrollSlices, QStringLiteral("Пролистывание (ЛКМ)"), icons::scrollSeriesDrag()},
            {MeasureMagnifier, QStringLiteral("Лупа"), icons::zoomTool()},
            {MeasureCalibration, QStringLiteral("Калибровка линейки"), icons::distance()},
            {MeasureVertebraLabels, QStringLiteral("Метки позвонков"), icons::textLabel()},
            {MeasureMsLesions, QStringLiteral("Очаги РС"), icons::roiEllipse()},
        };
    }();
    return tools;
}

QList<int> defaultSlots()
{
    return {MeasureDistance, MeasureAngle, MeasureRoiEllipse, MeasureEllipseArea, MeasureArrow, MeasureText};
}

std::optional<Tool> find(int mode)
{
    for (const Tool& tool : catalogue()) {
        if (tool.mode == mode)
            return tool;
    }
    return std::nullopt;
}

QList<int> load()
{
    const QVariantList stored = db::SettingsStore::current().value(quickToolsSettingsKey).toList();
    if (stored.size() != kSlotCount)
        return defaultSlots();
    QList<int> slotModes;
    for (const QVariant& value : stored) {
        int v = value.toInt(); // not a number reads 0, the pan tool
        if (v != kEmptySlot && !find(v))
            v = kEmptySlot;
        slotModes << v;
    }
    return slotModes;
}

namespace {

// The six choices of the open dialog become the setting; every panel hears of it.
void save(const QList<QComboBox*>& boxes)
{
    QVariantList slotModes;
    for (QComboBox* box : boxes)
        slotModes << box->currentData().toInt();
    db::SettingsStore::current().setValue(quickToolsSettingsKey, slotModes);
    emit Notifier::instance()->changed();
}

} // namespace

QDialog* showConfigDialog(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    windowsize::keepWithinScreen(dialog);
    dialog->setWindowTitle(QStringLiteral("Кнопки быстрых измерений"));
    auto* layout = new QVBoxLayout(dialog);
    auto* intro = new QLabel(QStringLiteral("Кнопки на правом краю каждой панели просмотра: три над меткой стороны (R/L) и три под ней."), dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    const QList<int> current = load();
    QList<QComboBox*> boxes;
    for (int i = 0; i < kSlotCount; ++i) {
        auto* box = new QComboBox(dialog);
        box->addItem(QStringLiteral("— пусто —"), kEmptySlot);
        for (const Tool& tool : catalogue())
            box->addItem(tool.icon, tool.label, int(tool.mode));
        selectData(box, current.at(i));
        const QString rowLabel = i <= 2 ? QStringLiteral("Над меткой, %1:").arg(i + 1) : QStringLiteral("Под меткой, %1:").arg(i - 2);
        form->addRow(rowLabel, box);
        boxes << box;
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
    QPushButton* reset = buttons->addButton(QStringLiteral("По умолчанию"), QDialogButtonBox::ResetRole);
    QObject::connect(reset, &QPushButton::clicked, dialog, [boxes] {
        const QList<int> defaults = defaultSlots();
        for (int i = 0; i < boxes.size(); ++i)
            selectData(boxes.at(i), defaults.at(i));
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::accepted, dialog, [boxes] { save(boxes); });
    layout->addWidget(buttons);
    // Opened, not waited for: the caller's event loop goes on while the user chooses.
    dialog->open();
    return dialog;
}

Notifier* Notifier::instance()
{
    static Notifier notifier;
    return &notifier;
}

} // namespace quicktools
