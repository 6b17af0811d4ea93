/*
 * Builds a form of three combo boxes whose entries show a percentage and carry the matching factor
 * as item data, each preselected at the entry nearest to the current theme scale. Nothing is
 * applied or stored here: the chosen factors are read back through overallScale(), fontScale() and
 * iconScale().
 */
#include "InterfaceScaleDialog.h"

#include "services/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// The label and the value differ: 125 is shown as "125%" and stored as 1.25, the form the theme
// scales use.
QComboBox* scaleCombo(const QList<int>& percents, double current, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    for (int p : percents)
        combo->addItem(QStringLiteral("%1%").arg(p), p / 100.0);
    combo->setCurrentIndex(InterfaceScaleDialog::closestIndex(percents, current));
    return combo;
}

// Factors are doubles, so they are matched within a tolerance. A value that no entry carries
// leaves the selection as it was.
void selectValue(QComboBox* combo, double value)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (std::abs(combo->itemData(i).toDouble() - value) < 1e-9)
            combo->setCurrentIndex(i);
    }
}
} // namespace

// For 1.05 among 90, 100 and 110 the distances are 0.15, 0.05 and 0.05, so index 1 (100%) is
// returned. An empty list gives 0.
int InterfaceScaleDialog::closestIndex(const QList<int>& percents, double current)
{
    int best = 0;
    double bestDistance = 1e9;
    for (int i = 0; i < percents.size(); ++i) {
        const double d = std::abs(percents[i] / 100.0 - current);
        // A tie within rounding noise keeps the earlier entry.
        if (d < bestDistance - 1e-9) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

InterfaceScaleDialog::InterfaceScaleDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Масштаб интерфейса"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral(
        "<b>Общий масштаб</b> увеличивает всё сразу — окна, кнопки, иконки, шрифты и надписи на снимках; применяется "
        "после перезапуска программы.<br><b>Шрифты</b> и <b>иконки</b> можно дополнительно настроить отдельно: шрифты "
        "меняются сразу, иконки панелей — в новых окнах и после перезапуска."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* form = new QFormLayout;
    m_overall = scaleCombo(overallPercents(), theme::interfaceScale(), this);
    m_font = scaleCombo(fontPercents(), theme::fontScale(), this);
    m_icon = scaleCombo(iconPercents(), theme::iconScale(), this);
    form->addRow(QStringLiteral("Общий масштаб:"), m_overall);
    form->addRow(QStringLiteral("Шрифты:"), m_font);
    form->addRow(QStringLiteral("Иконки и кнопки панелей:"), m_icon);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    buttons->button(QDialogButtonBox::RestoreDefaults)->setText(QStringLiteral("По умолчанию"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This button neither accepts nor rejects the dialog, so it needs its own connection, and the
    // dialog stays open after it.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            &InterfaceScaleDialog::restoreDefaults);
    layout->addWidget(buttons);
}

double InterfaceScaleDialog::overallScale() const
{
    return m_overall->currentData().toDouble();
}

double InterfaceScaleDialog::fontScale() const
{
    return m_font->currentData().toDouble();
}

double InterfaceScaleDialog::iconScale() const
{
    return m_icon->currentData().toDouble();
}

// Works because 100 is in all three percentage lists; a list without it would keep its current
// choice. The reset counts only once the dialog is accepted.
void InterfaceScaleDialog::restoreDefaults()
{
    selectValue(m_overall, 1.0);
    selectValue(m_font, 1.0);
    selectValue(m_icon, 1.0);
}
