#pragma once
// The viewer's series list: thumbnails grouped under one header row per study. It starts the
// drag of a series to a panel itself, so that only series rows are ever dragged and the drag
// carries nothing but the series UID.

#include <QListWidget>
#include <QPoint>

class SeriesListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit SeriesListWidget(QWidget* parent = nullptr);

    static QString seriesMimeType();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint pressPos;
    bool dragArmed = false;
};
