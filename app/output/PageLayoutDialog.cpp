/*
 * Builds the page layout dialog and keeps its grid controls in step. The row and column spin boxes
 * hold the grid: a click on a preset writes into them through selectPreset(), and an edit by hand
 * unticks the preset through onGridEditedByHand(). Automatic mode only disables these controls and
 * leaves their values alone. The choice of images is a button group whose ids 0, 1 and 2 are what
 * sliceSelectionMode() returns, and ids 1 and 2 each enable their own spin box. The accessors read
 * the widgets directly, so the answers remain available after the dialog has closed.
 */
#include "output/PageLayoutDialog.h"
#include "widgets/windowsize.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct Preset {
    int rows;
    int columns;
};

// The position in this table is the button's id. The loop that makes the buttons counts to nine,
// and the constructor takes entry 0 to be 1 × 1.
constexpr Preset kPresets[9] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 4}};

} // namespace

PageLayoutDialog::PageLayoutDialog(int seriesSize, QWidget* parent) : QDialog(parent)
{
    // An empty series is treated as one image, which keeps the spin box ranges below valid.
    const int size = std::max(seriesSize, 1);
    setWindowTitle(QStringLiteral("Макет страницы"));
    windowsize::resizeWithinScreen(this, 380, 620);
    auto* layout = new QVBoxLayout(this);

    auto* orientationRow = new QHBoxLayout;
    orientationRow->addWidget(new QLabel(QStringLiteral("Ориентация листа:")));
    portrait = new QRadioButton(QStringLiteral("Книжная"));
    landscape = new QRadioButton(QStringLiteral("Альбомная"));
    auto* orientationGroup = new QButtonGroup(this);
    orientationGroup->addButton(portrait);
    orientationGroup->addButton(landscape);
    portrait->setChecked(true);
    orientationRow->addWidget(portrait);
    orientationRow->addWidget(landscape);
    orientationRow->addStretch();
    layout->addLayout(orientationRow);
    layout->addSpacing(8);

    auto* presetGrid = new QGridLayout;
    presetGrid->setSpacing(10);
    presetGroup = new QButtonGroup(this);
    presetGroup->setExclusive(true);
    for (int id = 0; id < 9; ++id) {
        const Preset p = kPresets[id];
        auto* button = new QToolButton;
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedSize(80, 96);
        button->setIconSize(QSize(60, 60));
        button->setText(QStringLiteral("%1 × %2").arg(p.rows).arg(p.columns));
        button->setIcon(presetIcon(p.rows, p.columns, false));
        // toggled fires on every change of state, also one made in code, so the icon always
        // matches the button. clicked fires only when the button is pressed, so ticking a preset
        // in code does not change the spin boxes.
        connect(button, &QToolButton::toggled, button,
                [button, p](bool checked) { button->setIcon(presetIcon(p.rows, p.columns, checked)); });
        connect(button, &QToolButton::clicked, this, [this, p] { selectPreset(p.rows, p.columns); });
        presetGroup->addButton(button, id);
        presetGrid->addWidget(button, id / 3, id % 3);
    }
    layout->addLayout(presetGrid);
    layout->addSpacing(12);

    auto* form = new QFormLayout;
    rowsSpin = new QSpinBox;
    rowsSpin->setRange(1, 12);
    columnsSpin = new QSpinBox;
    columnsSpin->setRange(1, 12);
    form->addRow(QStringLiteral("Строк:"), rowsSpin);
    form->addRow(QStringLiteral("Столбцов:"), columnsSpin);
    layout->addLayout(form);

    autoGridCheck = new QCheckBox(QStringLiteral("Заполнить лист автоматически (подобрать сетку под число снимков)"));
    autoGridCheck->setToolTip(QStringLiteral(
        "Подбирает строки/столбцы так, чтобы снимки были максимально крупными и без зазоров между строками — иногда для "
        "этого выгоднее использовать НА ОДНУ СТРАНИЦУ БОЛЬШЕ (до ×2), чем при точном попадании числа снимков в сетку, "
        "зато без пустых полос."));
    layout->addWidget(autoGridCheck);
    layout->addSpacing(12);

    auto* selectionBox = new QGroupBox(QStringLiteral("Какие снимки печатать"));
    auto* selectionLayout = new QVBoxLayout(selectionBox);
    // The ids given here are the mode numbers that updateSliceModeControlsEnabled() compares with.
    selectionGroup = new QButtonGroup(this);
    auto* ticked = new QRadioButton(QStringLiteral("Отмеченные снимки (чекбокс на панели)"));
    selectionGroup->addButton(ticked, 0);
    ticked->setChecked(true);
    selectionLayout->addWidget(ticked);

    auto* everyRow = new QHBoxLayout;
    auto* every = new QRadioButton(QStringLiteral("Каждый"));
    selectionGroup->addButton(every, 1);
    everyNthSpin = new QSpinBox;
    // A step of 1 would mean the whole series, so the range starts at 2. The inner maximum keeps
    // it from turning upside down for a series of one image, where it becomes 2 to 2.
    everyNthSpin->setRange(2, std::max(2, size));
    everyNthSpin->setValue(2);
    everyRow->addWidget(every);
    everyRow->addWidget(everyNthSpin);
    everyRow->addWidget(new QLabel(QStringLiteral("-й снимок серии (всего в серии: %1)").arg(size)));
    everyRow->addStretch();
    selectionLayout->addLayout(everyRow);

    auto* totalRow = new QHBoxLayout;
    auto* total = new QRadioButton(QStringLiteral("Итоговое число кадров:"));
    selectionGroup->addButton(total, 2);
    totalFramesSpin = new QSpinBox;
    totalFramesSpin->setRange(1, size);
    // A series of 6 images starts at 6, one of 200 starts at 10.
    totalFramesSpin->setValue(std::min(size, 10));
    totalRow->addWidget(total);
    totalRow->addWidget(totalFramesSpin);
    totalRow->addWidget(new QLabel(QStringLiteral("(равномерно по всей серии)")));
    totalRow->addStretch();
    selectionLayout->addLayout(totalRow);
    layout->addWidget(selectionBox);

    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    connect(rowsSpin, &QSpinBox::valueChanged, this, &PageLayoutDialog::onGridEditedByHand);
    connect(columnsSpin, &QSpinBox::valueChanged, this, &PageLayoutDialog::onGridEditedByHand);
    connect(autoGridCheck, &QCheckBox::toggled, this, &PageLayoutDialog::onAutoGridToggled);
    // buttonClicked is not sent for a button ticked in code, so the call below sets the enabled
    // state for the opening choice.
    connect(selectionGroup, &QButtonGroup::buttonClicked, this, &PageLayoutDialog::updateSliceModeControlsEnabled);
    updateSliceModeControlsEnabled();

    {
        // The opening 1 × 1 is set in two places, because ticking button 0 in code does not call
        // selectPreset().
        const QSignalBlocker blockRows(rowsSpin);
        const QSignalBlocker blockColumns(columnsSpin);
        rowsSpin->setValue(1);
        columnsSpin->setValue(1);
    }
    presetGroup->button(0)->setChecked(true);
}

QIcon PageLayoutDialog::presetIcon(int rows, int columns, bool checked)
{
    QPixmap pixmap(60, 60);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(checked ? QColor(40, 100, 170) : QColor(120, 120, 125), 1.2));
    painter.setBrush(checked ? QColor(90, 160, 230) : QColor(210, 210, 215));
    // Each cell gets an equal share of the 60 pixels and is drawn with a margin of 2 on every
    // side. For 2 rows and 3 columns a cell is 20 by 30 and its rectangle 16 by 26.
    const double cw = 60.0 / columns;
    const double ch = 60.0 / rows;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j)
            painter.drawRect(QRectF(cw * j + 2.0, ch * i + 2.0, cw - 4.0, ch - 4.0));
    }
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

bool PageLayoutDialog::isLandscape() const
{
    return landscape->isChecked();
}

// In automatic mode this is still the last number set by hand or by a preset, so look at
// autoGrid() first.
int PageLayoutDialog::rows() const
{
    return rowsSpin->value();
}

int PageLayoutDialog::columns() const
{
    return columnsSpin->value();
}

bool PageLayoutDialog::autoGrid() const
{
    return autoGridCheck->isChecked();
}

int PageLayoutDialog::sliceSelectionMode() const
{
    return selectionGroup->checkedId();
}

int PageLayoutDialog::everyNthValue() const
{
    return everyNthSpin->value();
}

int PageLayoutDialog::totalFramesValue() const
{
    return totalFramesSpin->value();
}

// Null for an id without a button.
QToolButton* PageLayoutDialog::presetButton(int id) const
{
    return qobject_cast<QToolButton*>(presetGroup->button(id));
}

// Changes only the numbers; a call from code leaves the ticked button as it was. The spin boxes
// limit both values to 1 to 12.
void PageLayoutDialog::selectPreset(int rows, int columns)
{
    // Blocked, so that a preset does not count as a hand edit and clear itself.
    const QSignalBlocker blockRows(rowsSpin);
    const QSignalBlocker blockColumns(columnsSpin);
    rowsSpin->setValue(rows);
    columnsSpin->setValue(columns);
}

void PageLayoutDialog::updateSliceModeControlsEnabled()
{
    everyNthSpin->setEnabled(selectionGroup->checkedId() == 1);
    totalFramesSpin->setEnabled(selectionGroup->checkedId() == 2);
}

void PageLayoutDialog::onGridEditedByHand()
{
    if (QAbstractButton* checked = presetGroup->checkedButton()) {
        // An exclusive group does not let its ticked button be unticked, so the rule is lifted for
        // a moment. The change also fires toggled, which redraws the icon as unticked.
        presetGroup->setExclusive(false);
        checked->setChecked(false);
        presetGroup->setExclusive(true);
    }
}

// The values and the ticked preset are kept, so switching automatic mode off brings back the
// former grid.
void PageLayoutDialog::onAutoGridToggled(bool on)
{
    rowsSpin->setEnabled(!on);
    columnsSpin->setEnabled(!on);
    for (QAbstractButton* button : presetGroup->buttons())
        button->setEnabled(!on);
}
