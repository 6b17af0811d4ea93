#include "calculators/RadsPageKit.h"

#include "calculators/CalculatorPageKit.h"
#include "viewport/LenientDoubleSpinBox.h"

#include "calculators/CalculatorResultPanel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <limits>

namespace radspage {

QString wrapped(QString text)
{
    constexpr int kLine = 72; // fits the hub's page width without sideways scrolling
    int lineStart = 0;
    while (text.size() - lineStart > kLine) {
        const int space = text.lastIndexOf(QLatin1Char(' '), lineStart + kLine);
        if (space <= lineStart)
            break;
        text[space] = QLatin1Char('\n');
        lineStart = space + 1;
    }
    return text;
}

QVBoxLayout* beginFindings(QWidget* page, const QString& header)
{
    QVBoxLayout* layout = calculators::startPage(page, header);
    auto* container = new QWidget;
    auto* findings = new QVBoxLayout(container);
    findings->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(container);
    layout->addWidget(scroll, 2);
    return findings;
}

CalculatorResultPanel* endFindings(QWidget* page, QVBoxLayout* findings)
{
    findings->addStretch();
    auto* panel = new CalculatorResultPanel(page);
    static_cast<QVBoxLayout*>(page->layout())->addWidget(panel, 1);
    return panel;
}

void addSizeRow(QVBoxLayout* findings, const QString& label, LenientDoubleSpinBox* box)
{
    auto* form = new QFormLayout;
    form->addRow(label, box);
    findings->addLayout(form);
}

QButtonGroup* makeChoices(QVBoxLayout* layout, QWidget* page, const QString& title, const QStringList& options)
{
    auto* box = new QGroupBox(title, page);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setSpacing(2);
    auto* group = new QButtonGroup(box);
    group->setExclusive(true);
    for (int i = 0; i < options.size(); ++i) {
        auto* radio = new QRadioButton(wrapped(options.at(i)), box);
        boxLayout->addWidget(radio);
        group->addButton(radio, i);
    }
    layout->addWidget(box);
    return group;
}

QCheckBox* makeTick(QVBoxLayout* layout, QWidget* page, const QString& text)
{
    auto* box = new QCheckBox(wrapped(text), page);
    layout->addWidget(box);
    return box;
}

LenientDoubleSpinBox* makeSizeBox(double maximum, const char* suffix)
{
    LenientDoubleSpinBox* box = calculators::makeSpinBox(0.0, maximum, 0.0, suffix);
    box->setSpecialValueText(QStringLiteral("не измерен"));
    return box;
}

double sizeValue(const LenientDoubleSpinBox* box)
{
    return box->value() > box->minimum() ? box->value() : std::numeric_limits<double>::quiet_NaN();
}

int chosen(const QButtonGroup* group)
{
    return group->checkedId();
}

} // namespace radspage
