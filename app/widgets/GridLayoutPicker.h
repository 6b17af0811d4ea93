#pragma once
// The small popup in which the panel grid is chosen: nine cells, the hovered rectangle of cells
// lit, a click on a cell chooses rows x columns.

#include <QWidget>

class GridLayoutPicker : public QWidget {
    Q_OBJECT
public:
    explicit GridLayoutPicker(QWidget* parent = nullptr);

    int hoveredRow() const { return hoverRow; }
    int hoveredColumn() const { return hoverColumn; }

signals:
    void layoutChosen(int rows, int cols);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int hoverRow = -1;
    int hoverColumn = -1;
};
