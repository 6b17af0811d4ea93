#pragma once
// Parts shared by the pages that assign a reporting-system category from ticked findings: a
// scrolled findings area above the result panel, groups of mutually exclusive choices with nothing
// chosen at the start, wrapped option texts and a size box whose lowest value means "not measured".

#include <QButtonGroup>
#include <QCheckBox>
#include <QString>
#include <QStringList>

class CalculatorResultPanel;
class LenientDoubleSpinBox;
class QVBoxLayout;
class QWidget;

namespace radspage {

// The page's layout with the header on top and a scrolled area for the findings below it; returns
// the area's layout.
QVBoxLayout* beginFindings(QWidget* page, const QString& header);

// Closes the findings area and adds the result panel under it.
CalculatorResultPanel* endFindings(QWidget* page, QVBoxLayout* findings);

// A "label: size box" row added to the findings.
void addSizeRow(QVBoxLayout* findings, const QString& label, LenientDoubleSpinBox* box);

// Radio buttons and check boxes do not wrap: long option texts are broken at spaces.
QString wrapped(QString text);

// A titled box of radio buttons, ids 0..n-1 in order, none checked; added to the layout.
QButtonGroup* makeChoices(QVBoxLayout* layout, QWidget* page, const QString& title, const QStringList& options);

// A check box with wrapped text, added to the layout.
QCheckBox* makeTick(QVBoxLayout* layout, QWidget* page, const QString& text);

// A size box 0..maximum with one decimal; 0 shows "не измерен" and reads as not a number.
LenientDoubleSpinBox* makeSizeBox(double maximum, const char* suffix);
double sizeValue(const LenientDoubleSpinBox* box);

// The id of the checked button, -1 when none is.
int chosen(const QButtonGroup* group);

// makeChoices with every new choice running the page's calculate().
template <class Page>
QButtonGroup* addChoices(QVBoxLayout* layout, Page* page, const QString& title, const QStringList& options)
{
    QButtonGroup* group = makeChoices(layout, page, title, options);
    QObject::connect(group, &QButtonGroup::idToggled, page, [page](int, bool checked) {
        if (checked)
            page->calculate();
    });
    return group;
}

// makeTick with every toggle running the page's calculate().
template <class Page>
QCheckBox* addTick(QVBoxLayout* layout, Page* page, const QString& text)
{
    QCheckBox* box = makeTick(layout, page, text);
    QObject::connect(box, &QCheckBox::toggled, page, &Page::calculate);
    return box;
}

} // namespace radspage
