#pragma once
// The round 240 px lens that shows the view around the pointer enlarged while the magnifier tool
// is held. It renders the view itself, so overlays and marks are enlarged too.

#include <QPixmap>
#include <QPoint>

class QGraphicsView;
class QLabel;

class Magnifier {
public:
    explicit Magnifier(QGraphicsView* view);

    // The lens picture for a viewport position: the square of side 240 / factor around it,
    // enlarged into a 240 px circle with its frame and the factor written at the bottom.
    QPixmap render(const QPoint& viewportPos) const;

    void showAt(const QPoint& viewportPos);
    void hide();
    // A wheel turn away from the user (delta > 0) enlarges by 1.25, towards by 0.8; 1.5 ... 8.
    void turn(int delta);

    bool isActive() const { return active; }
    double factor() const { return zoom; }
    QPoint lastPosition() const { return lastPos; }
    QLabel* lens() const { return lensLabel; }

    static constexpr int kSize = 240;

private:
    QGraphicsView* view = nullptr;
    QLabel* lensLabel = nullptr;
    double zoom = 2.5;
    bool active = false;
    QPoint lastPos;
};
