#include "viewer/ViewerSeriesList.h"

#include "db/Database.h"
#include "viewer/SeriesListTexts.h"
#include "viewer/SeriesThumbnailLoader.h"
#include "viewer/ViewerState.h"
#include "widgets/SeriesListWidget.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace {

// A square tile naming the kind of a non-image series in the list's header colours or, dimmed,
// the modality of an image series whose thumbnail could not be drawn: the caption under it then
// keeps the thumbnail's width instead of squeezing into a narrow column.
QImage kindTile(const QString& kind, int size, bool dimmed = false)
{
    QImage tile(size, size, QImage::Format_ARGB32_Premultiplied);
    tile.fill(QColor(40, 45, 55));
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(dimmed ? QColor(70, 78, 92) : QColor(110, 125, 150), 2));
    painter.drawRect(QRectF(1, 1, size - 2, size - 2));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(qMax(8, size / 5));
    const QRect inside(4, 4, size - 8, size - 8);
    // Long kinds ("RTSTRUCT") get a smaller letter so that they fit the tile.
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(kind) > inside.width())
        font.setPixelSize(font.pixelSize() - 1);
    painter.setFont(font);
    painter.setPen(dimmed ? QColor(110, 118, 132) : QColor(190, 200, 220));
    painter.drawText(inside, Qt::AlignCenter, kind);
    return tile;
}

// Reports, states, segmentations and radiotherapy objects keep their tile; documents ("PDF", "DOC")
// and waveforms (listed under their modality: "ECG", "HD" …) are drawn.
bool drawsOwnThumbnail(const QString& kind)
{
    static const QStringList kTiled = {QStringLiteral("SR"),      QStringLiteral("KOS"),    QStringLiteral("PR"),
                                       QStringLiteral("SEG"),     QStringLiteral("REG"),    QStringLiteral("FID"),
                                       QStringLiteral("RAW"),     QStringLiteral("RTSTRUCT"), QStringLiteral("RTPLAN"),
                                       QStringLiteral("RTRECORD")};
    return !kind.isEmpty() && !kTiled.contains(kind);
}

// A tall or wide thumbnail centred on a square of the icon's size: a narrow icon would narrow
// its caption too.
QImage squared(const QImage& image, int size)
{
    if (image.width() == size && image.height() == size)
        return image;
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((size - image.width()) / 2, (size - image.height()) / 2, image);
    return square;
}

} // namespace

ViewerSeriesList::ViewerSeriesList(ViewerState* state, QWidget* parent,
                                   std::function<QString(const QString& seriesUid)> fileOf)
    : QObject(parent)
    , state(state)
    , list(new SeriesListWidget(parent))
    , thumbnails(new SeriesThumbnailLoader(this))
    , refreshTimer(new QTimer(this))
{
    list->setViewMode(QListView::IconMode);
    list->setFlow(QListView::TopToBottom);
    list->setWrapping(false);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setIconSize(QSize(SeriesThumbnailLoader::kSize, SeriesThumbnailLoader::kSize));
    list->setSpacing(6);
    list->setMinimumWidth(80);
    list->setWordWrap(true);
    connect(thumbnails, &SeriesThumbnailLoader::thumbnailReady, this, &ViewerSeriesList::applyThumbnail);
    thumbnails->setFileLookup(std::move(fileOf));
    refreshTimer->setSingleShot(true);
    connect(refreshTimer, &QTimer::timeout, this, &ViewerSeriesList::refreshSeriesList);
}

void ViewerSeriesList::scheduleRefresh()
{
    if (!refreshTimer->isActive())
        refreshTimer->start(500);
}

bool ViewerSeriesList::knowsSeries(const QString& uid) const
{
    return list->itemOfSeries(uid) != nullptr;
}

void ViewerSeriesList::rebuildGroupedSeriesList()
{
    list->clear();
    for (const QString& uid : serieslist::studiesNewestFirst(state->studyHeaders))
        addStudyGroupToSeriesList(uid);
    updateActiveSeriesHighlight();
}

void ViewerSeriesList::addStudyGroupToSeriesList(const QString& groupStudyUid)
{
    const db::SeriesOverlayInfo header = state->studyHeaders.value(groupStudyUid);
    auto* headerItem = new QListWidgetItem(
        serieslist::groupHeaderText(header.studyDate, header.patientName, header.studyDescription));
    headerItem->setFlags(Qt::ItemIsEnabled);
    headerItem->setBackground(QColor(40, 45, 55));
    headerItem->setForeground(QColor(190, 200, 220));
    QFont font = headerItem->font();
    font.setWeight(QFont::Bold);
    headerItem->setFont(font);
    headerItem->setTextAlignment(Qt::AlignHCenter);
    list->addItem(headerItem);
    if (!state->database)
        return;
    const QList<db::SeriesRow> series = state->database->seriesForStudy(groupStudyUid);
    for (const db::SeriesRow& row : series) {
        auto* item = new QListWidgetItem;
        updateSeriesItemContents(item, row);
        item->setData(SeriesListWidget::StudyUidRole, groupStudyUid);
        list->addItem(item);
    }
}

void ViewerSeriesList::updateSeriesItemContents(QListWidgetItem* item, const db::SeriesRow& row)
{
    // The caption fits the thumbnail's width (a long name is shortened, whole in the tool tip):
    // a wider caption widens its row past the list and cuts it at the list's edge.
    const int textWidth = list->iconSize().width() - 8; // the item's text margins
    const QString description = serieslist::fittedDescription(row.seriesDescription, list->fontMetrics(), textWidth);
    if (row.objectKind.isEmpty()) {
        // The thumbnail's file is looked up on a later turn and rendered by a worker, and the
        // icon is set when it arrives; until then the row keeps the icon it had (none for a new row).
        thumbnails->requestSeries(row.seriesInstanceUid);
        item->setText(serieslist::withCheckMark(serieslist::seriesText(description, row.modality, row.instanceCount),
                                                item->text().startsWith(serieslist::checkMark())));
    } else {
        // Reports, notes and documents have no slice to draw: a tile with their kind stands in,
        // the same size as a thumbnail so that the captions line up.
        item->setIcon(QIcon(QPixmap::fromImage(kindTile(row.objectKind, list->iconSize().width()))));
        // Documents and waveforms have a picture of their own, which replaces the tile when drawn.
        if (drawsOwnThumbnail(row.objectKind))
            thumbnails->requestSeries(row.seriesInstanceUid);
        // The archive keeps a row per frame: a segmentation of many frames is still one object.
        int objects = row.instanceCount;
        if (state->database)
            objects = state->database->sopInstanceCountsForSeries(row.studyInstanceUid).value(row.seriesInstanceUid, objects);
        item->setText(serieslist::objectSeriesText(description, row.objectKind, objects));
    }
    item->setToolTip(row.seriesDescription);
    item->setData(SeriesListWidget::SeriesUidRole, row.seriesInstanceUid);
    item->setData(SeriesListWidget::DescriptionRole, row.seriesDescription);
    item->setData(SeriesListWidget::SeriesNumberRole, row.seriesNumber);
    item->setData(SeriesListWidget::ModalityRole, row.modality);
    item->setData(SeriesListWidget::LateralityRole, row.laterality);
    item->setData(SeriesListWidget::BodyPartRole, row.bodyPartExamined);
    item->setData(SeriesListWidget::InstanceCountRole, row.instanceCount);
    item->setData(SeriesListWidget::ObjectKindRole, row.objectKind);
    item->setTextAlignment(Qt::AlignHCenter);
}

void ViewerSeriesList::applyThumbnail(const QString& seriesUid, const QImage& image)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (SeriesListWidget::seriesUidOf(item) != seriesUid)
            continue;
        // A document or waveform that could not be drawn keeps its kind's tile.
        if (image.isNull() && !SeriesListWidget::textOf(item, SeriesListWidget::ObjectKindRole).isEmpty())
            continue;
        const QString modality = SeriesListWidget::textOf(item, SeriesListWidget::ModalityRole);
        item->setIcon(QIcon(QPixmap::fromImage(
            image.isNull() ? kindTile(modality.isEmpty() ? QStringLiteral("?") : modality, list->iconSize().width(), true)
                           : squared(image, list->iconSize().width()))));
    }
    // An icon mode list does not lay out again when an item's icon changes its size.
    list->doItemsLayout();
}

bool ViewerSeriesList::thumbnailsPending() const
{
    return thumbnails->busy();
}

void ViewerSeriesList::refreshSeriesList()
{
    if (!state->database)
        return;
    QHash<QString, int> rowOf;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        if (SeriesListWidget::textOf(item, SeriesListWidget::StudyUidRole) == state->studyUid)
            rowOf.insert(SeriesListWidget::seriesUidOf(item), i);
    }
    bool newSeries = false;
    const QList<db::SeriesRow> series = state->database->seriesForStudy(state->studyUid);
    for (const db::SeriesRow& row : series) {
        const auto it = rowOf.constFind(row.seriesInstanceUid);
        if (it == rowOf.cend()) {
            newSeries = true;
            continue;
        }
        // While a study arrives most series stay as they are: re-reading their rows for a
        // thumbnail on every refresh would hold the window for each of them.
        QListWidgetItem* item = list->item(*it);
        const QVariant shownCount = item->data(SeriesListWidget::InstanceCountRole);
        if (!shownCount.isValid() || shownCount.toInt() != row.instanceCount)
            updateSeriesItemContents(item, row);
    }
    // Series gone from the archive stay listed: a panel may still show them.
    if (newSeries)
        rebuildGroupedSeriesList();
    else
        updateActiveSeriesHighlight();
    emit refreshed();
}

void ViewerSeriesList::updateActiveSeriesHighlight()
{
    const PanelSlot* active = state->activeSlot();
    const QString uid = active ? active->seriesUid : QString();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool on = !uid.isEmpty() && SeriesListWidget::seriesUidOf(item) == uid;
        const QString text = serieslist::withCheckMark(item->text(), on);
        if (text != item->text())
            item->setText(text);
    }
}

QString ViewerSeriesList::adjacentSeries(const QString& current, int direction) const
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const bool shown = SeriesListWidget::textOf(item, SeriesListWidget::ObjectKindRole).isEmpty();
        rows << (shown ? SeriesListWidget::seriesUidOf(item) : QString());
    }
    const int target = serieslist::stepTarget(rows, current, direction);
    return target < 0 ? QString() : rows[target];
}
