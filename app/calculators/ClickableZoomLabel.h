#pragma once

#include <QLabel>
#include <QPixmap>

// A diagram that a left click toggles between its normal and its enlarged width.
class ClickableZoomLabel : public QLabel {
    Q_OBJECT

public:
    ClickableZoomLabel(const QString& resourcePath, int normalWidth, int enlargedWidth, QWidget* parent = nullptr);

    bool isEnlarged() const { return enlarged; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showAtWidth(int width);

    QPixmap fullSize;
    int normalWidth = 0;
    int enlargedWidth = 0;
    bool enlarged = false;
};
