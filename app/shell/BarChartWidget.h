#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

// Studies over a period as vertical bars with a value grid.
class BarChartWidget : public QWidget {
public:
    explicit BarChartWidget(QWidget* parent = nullptr);

    void setBars(const QList<QPair<QString, int>>& bars);
    const QList<QPair<QString, int>>& bars() const { return barList; }

    // The grid's values for the largest bar: whole numbers from 0 in equal steps, at most five
    // lines, the last at or above the largest value (the top of the scale).
    static QList<int> gridValues(int maxValue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QPair<QString, int>> barList;
};
