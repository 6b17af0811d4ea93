#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

// A picture scaled to the widget keeping its aspect, centred. The clickable one (on a page) opens
// the picture maximised in a dialog; the one in that dialog closes it on a left click.
class FitImageWidget : public QWidget {
public:
    FitImageWidget(const QPixmap& pixmap, bool clickable, QWidget* parent);
    ~FitImageWidget() override;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override;

    // A new picture of the same kind, e.g. when a scheme painted in the background is ready.
    void setPixmap(const QPixmap& picture);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void openEnlarged();

    QPixmap pixmap;
    bool clickable = false;
    // The last scaled copy: repaints at one size do not rescale the full picture.
    QPixmap scaled;
    // The enlarged view while it is open, so that a picture arriving late reaches it too.
    QPointer<FitImageWidget> enlarged;
};
