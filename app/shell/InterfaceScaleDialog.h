#pragma once
// "Масштаб интерфейса": overall, font and toolbar icon scales chosen from fixed percentages.

#include <QDialog>
#include <QList>

class QComboBox;

class InterfaceScaleDialog : public QDialog {
    Q_OBJECT
public:
    explicit InterfaceScaleDialog(QWidget* parent = nullptr);

    static QList<int> overallPercents() { return {90, 100, 110, 125, 150, 175, 200}; }
    static QList<int> fontPercents() { return {85, 100, 115, 130, 150, 175}; }
    static QList<int> iconPercents() { return {75, 100, 125, 150, 175, 200}; }
    // Index of the value closest to current; the earlier one wins a tie.
    static int closestIndex(const QList<int>& percents, double current);

    double overallScale() const;
    double fontScale() const;
    double iconScale() const;
    void restoreDefaults();

    QComboBox* overallCombo() const { return m_overall; }
    QComboBox* fontCombo() const { return m_font; }
    QComboBox* iconCombo() const { return m_icon; }

private:
    QComboBox* m_overall;
    QComboBox* m_font;
    QComboBox* m_icon;
};
