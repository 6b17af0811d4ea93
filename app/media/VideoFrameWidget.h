#pragma once
// The picture of a video view: the current frame fitted into the widget at its own proportions,
// on black.

#include <QImage>
#include <QWidget>

class VideoFrameWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoFrameWidget(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    QImage picture() const { return m_picture; }
    // Where the picture is drawn in the widget.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};
