#pragma once
// The viewer's series list: thumbnails grouped under one header row per study. It starts the
// drag of a series to a panel itself, so that only series rows are ever dragged and the drag
// carries nothing but the series UID. Every row's data lives in the named roles below: a series
// row carries all of them, a group header row none (its empty UID tells it apart).

#include <QListWidget>
#include <QPoint>

class SeriesListWidget : public QListWidget {
    Q_OBJECT
public:
    enum Role {
        SeriesUidRole = Qt::UserRole,
        DescriptionRole,
        SeriesNumberRole,
        ModalityRole,
        LateralityRole,
        BodyPartRole,
        StudyUidRole,   // the study whose group the row belongs to
        InstanceCountRole, // the count the row's text shows
        ObjectKindRole,    // empty for images; "SR", "PR", "PDF" … for a series no panel shows
    };

    explicit SeriesListWidget(QWidget* parent = nullptr);

    static QString seriesMimeType();

    // The row's text of a role; empty for a header row or a null item.
    static QString textOf(const QListWidgetItem* item, Role role);
    static QString seriesUidOf(const QListWidgetItem* item) { return textOf(item, SeriesUidRole); }
    // The first series row of that UID; null for an empty UID or one not listed.
    QListWidgetItem* itemOfSeries(const QString& uid) const;
    // The first row of an image series (header rows skipped), else the first series row, or null.
    QListWidgetItem* firstSeriesItem() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint pressPos;
    bool dragArmed = false;
};
