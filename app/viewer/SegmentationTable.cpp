#include "viewer/SegmentationTable.h"

#include "viewport/SegmentationLayer.h"

#include <QColorDialog>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QIcon swatch(const QColor& colour)
{
    QPixmap pixmap(18, 14);
    pixmap.fill(colour.isValid() ? colour : QColor(Qt::gray));
    return QIcon(pixmap);
}

} // namespace

SegmentationTable::SegmentationTable(SegmentationLayer* segmentationLayer, QWidget* parent)
    : QWidget(parent), layer(segmentationLayer)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    grid = new QTableWidget(0, ColumnCount, this);
    grid->setHorizontalHeaderLabels({QString(), QStringLiteral("Цвет"), QStringLiteral("Сегмент"),
                                     QStringLiteral("Непрозр."), QStringLiteral("Объём, мл")});
    grid->horizontalHeaderItem(OpacityColumn)->setToolTip(QStringLiteral("Непрозрачность заливки, %"));
    grid->verticalHeader()->hide();
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->setSectionResizeMode(LabelColumn, QHeaderView::Stretch);
    for (int c : {VisibleColumn, ColourColumn, OpacityColumn, VolumeColumn})
        grid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    layout->addWidget(grid, 1);
    remove = new QPushButton(QStringLiteral("Убрать сегментацию"), this);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, &SegmentationTable::removeRequested);

    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == VisibleColumn)
            layer->setVisible(item->row(), item->checkState() == Qt::Checked);
    });
    connect(layer, &SegmentationLayer::changed, this, &SegmentationTable::refresh);
    refresh();
}

void SegmentationTable::setVolumes(const QVector<double>& volumesMl)
{
    volumes = volumesMl;
    refresh();
}

void SegmentationTable::rebuild()
{
    const QSignalBlocker quiet(grid);
    grid->setRowCount(0);
    // Volumes belong to the segmentation they were computed with.
    if (rowsFor != layer->segmentation().get())
        volumes.clear();
    rowsFor = layer->segmentation().get();
    if (!rowsFor)
        return;
    const dicom::seg::Segmentation& seg = *layer->segmentation();
    grid->setRowCount(int(seg.segments.size()));
    for (int i = 0; i < seg.segments.size(); ++i) {
        auto* shown = new QTableWidgetItem;
        shown->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        shown->setToolTip(QStringLiteral("Показывать сегмент"));
        grid->setItem(i, VisibleColumn, shown);

        auto* colour = new QToolButton(grid);
        colour->setAutoRaise(true);
        colour->setToolTip(QStringLiteral("Выбрать цвет сегмента"));
        connect(colour, &QToolButton::clicked, this, [this, i] { chooseColour(i); });
        grid->setCellWidget(i, ColourColumn, colour);

        const dicom::seg::Segment& s = seg.segments.at(i);
        auto* label = new QTableWidgetItem(s.label.isEmpty() ? QStringLiteral("Сегмент %1").arg(s.number) : s.label);
        label->setFlags(Qt::ItemIsEnabled);
        if (!s.description.isEmpty())
            label->setToolTip(s.description);
        grid->setItem(i, LabelColumn, label);

        auto* opacity = new QSpinBox(grid);
        opacity->setRange(0, 100);
        opacity->setSuffix(QStringLiteral(" %"));
        connect(opacity, &QSpinBox::valueChanged, this, [this, i](int value) { layer->setOpacity(i, value / 100.0); });
        grid->setCellWidget(i, OpacityColumn, opacity);

        auto* volume = new QTableWidgetItem;
        volume->setFlags(Qt::ItemIsEnabled);
        volume->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(i, VolumeColumn, volume);
    }
}

void SegmentationTable::fitColumns()
{
    // Every column in view without a scroll bar: the dock is made at least this wide.
    grid->resizeColumnsToContents();
    int width = grid->frameWidth() * 2 + 4;
    for (int c = 0; c < ColumnCount; ++c)
        width += grid->horizontalHeader()->sectionSize(c);
    if (grid->verticalScrollBar()->isVisible())
        width += grid->verticalScrollBar()->width();
    grid->setMinimumWidth(width);
}

void SegmentationTable::refresh()
{
    if (layer->segmentation().get() != rowsFor || grid->rowCount() != layer->segmentCount())
        rebuild();
    const QSignalBlocker quiet(grid);
    const QVector<render::SegmentStyle>& styles = layer->styles();
    for (int i = 0; i < grid->rowCount() && i < styles.size(); ++i) {
        const render::SegmentStyle& style = styles.at(i);
        grid->item(i, VisibleColumn)->setCheckState(style.visible ? Qt::Checked : Qt::Unchecked);
        if (auto* colour = qobject_cast<QToolButton*>(grid->cellWidget(i, ColourColumn)))
            colour->setIcon(swatch(style.colour));
        if (auto* opacity = qobject_cast<QSpinBox*>(grid->cellWidget(i, OpacityColumn))) {
            const QSignalBlocker still(opacity);
            opacity->setValue(int(std::lround(style.opacity * 100.0)));
        }
        grid->item(i, VolumeColumn)->setText(i < volumes.size() ? QString::number(volumes.at(i), 'f', 2) : QString());
    }
    fitColumns();
}

void SegmentationTable::chooseColour(int segment)
{
    if (segment < 0 || segment >= layer->segmentCount())
        return;
    const QColor chosen =
        QColorDialog::getColor(layer->styles().at(segment).colour, this, QStringLiteral("Цвет сегмента"));
    if (chosen.isValid())
        layer->setColour(segment, chosen);
}
