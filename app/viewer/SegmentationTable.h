#pragma once
// The table of the shown segmentation's segments: whether each is shown, its colour (a click
// chooses another), its label, its opacity and its volume; and the button that takes the
// segmentation off the panels. The layer is the one source of truth: the table writes the user's
// choices into it and refreshes itself from it.

#include <QVector>
#include <QWidget>

class QPushButton;
class QTableWidget;
class SegmentationLayer;

class SegmentationTable : public QWidget {
    Q_OBJECT
public:
    enum Column { VisibleColumn = 0, ColourColumn, LabelColumn, OpacityColumn, VolumeColumn, ColumnCount };

    // The layer is borrowed and must outlive the table.
    explicit SegmentationTable(SegmentationLayer* layer, QWidget* parent = nullptr);

    // The segments' volumes in millilitres, in the segmentation's order; given once the layer shows
    // the segmentation they were computed with.
    void setVolumes(const QVector<double>& volumesMl);

    QTableWidget* table() const { return grid; }
    QPushButton* removeButton() const { return remove; }

signals:
    // «Убрать сегментацию» was pressed.
    void removeRequested();

private:
    // Rows made anew for another segmentation; otherwise only their values follow the layer.
    void rebuild();
    void refresh();
    void fitColumns();
    void chooseColour(int segment);

    SegmentationLayer* layer = nullptr;
    QTableWidget* grid = nullptr;
    QPushButton* remove = nullptr;
    QVector<double> volumes;
    const void* rowsFor = nullptr;
};
