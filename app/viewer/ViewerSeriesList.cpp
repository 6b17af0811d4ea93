// The viewer window's grouped series list: building it from the archive, keeping it current while
// files arrive, the check mark on the active panel's series, and stepping through series.
#include "viewer/ViewerWindow.h"

#include "db/Database.h"
#include "viewer/SeriesListTexts.h"
#include "widgets/SeriesListWidget.h"
#include "viewer/SeriesThumbnailLoader.h"

#include <QHash>
#include <QPixmap>

#include <algorithm>

void ViewerWindow::rebuildGroupedSeriesList()
{
    seriesList->clear();
    for (const QString& uid : serieslist::studiesNewestFirst(studyHeaders))
        addStudyGroupToSeriesList(uid);
    updateActiveSeriesHighlight();
}

void ViewerWindow::addStudyGroupToSeriesList(const QString& groupStudyUid)
{
    const db::SeriesOverlayInfo header = studyHeaders.value(groupStudyUid);
    auto* headerItem = new QListWidgetItem(
        serieslist::groupHeaderText(header.studyDate, header.patientName, header.studyDescription));
    headerItem->setFlags(Qt::ItemIsEnabled);
    headerItem->setBackground(QColor(40, 45, 55));
    headerItem->setForeground(QColor(190, 200, 220));
    QFont font = headerItem->font();
    font.setWeight(QFont::Bold);
    headerItem->setFont(font);
    headerItem->setTextAlignment(Qt::AlignHCenter);
    seriesList->addItem(headerItem);
    if (!database)
        return;
    const QList<db::SeriesRow> series = database->seriesForStudy(groupStudyUid);
    for (const db::SeriesRow& row : series) {
        auto* item = new QListWidgetItem;
        updateSeriesItemContents(item, row);
        item->setData(Qt::UserRole + 6, groupStudyUid);
        seriesList->addItem(item);
    }
}

void ViewerWindow::updateSeriesItemContents(QListWidgetItem* item, const db::SeriesRow& row)
{
    // The thumbnail's file is looked up on a later turn and rendered by a worker, and the icon is
    // set when it arrives; until then the row keeps the icon it had (none for a new row).
    thumbnails->requestSeries(row.seriesInstanceUid);
    item->setText(serieslist::withCheckMark(
        serieslist::seriesText(row.seriesDescription, row.modality, row.instanceCount),
        item->text().startsWith(serieslist::checkMark())));
    item->setData(Qt::UserRole, row.seriesInstanceUid);
    item->setData(Qt::UserRole + 1, row.seriesDescription);
    item->setData(Qt::UserRole + 2, row.seriesNumber);
    item->setData(Qt::UserRole + 3, row.modality);
    item->setData(Qt::UserRole + 4, row.laterality);
    item->setData(Qt::UserRole + 5, row.bodyPartExamined);
    item->setData(Qt::UserRole + 7, row.instanceCount);
    item->setTextAlignment(Qt::AlignHCenter);
}

void ViewerWindow::applyThumbnail(const QString& seriesUid, const QImage& image)
{
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (item->data(Qt::UserRole).toString() == seriesUid)
            item->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    }
    // An icon mode list does not lay out again when an item's icon changes its size.
    seriesList->doItemsLayout();
}

bool ViewerWindow::thumbnailsPending() const
{
    return thumbnails->busy();
}

void ViewerWindow::refreshSeriesList()
{
    if (!database)
        return;
    QHash<QString, int> rowOf;
    for (int i = 0; i < seriesList->count(); ++i) {
        const QListWidgetItem* item = seriesList->item(i);
        if (item->data(Qt::UserRole + 6).toString() == studyUid)
            rowOf.insert(item->data(Qt::UserRole).toString(), i);
    }
    bool newSeries = false;
    const QList<db::SeriesRow> series = database->seriesForStudy(studyUid);
    for (const db::SeriesRow& row : series) {
        const auto it = rowOf.constFind(row.seriesInstanceUid);
        if (it == rowOf.cend()) {
            newSeries = true;
            continue;
        }
        // While a study arrives most series stay as they are: re-reading their rows for a
        // thumbnail on every refresh would hold the window for each of them.
        QListWidgetItem* item = seriesList->item(*it);
        const QVariant shownCount = item->data(Qt::UserRole + 7);
        if (!shownCount.isValid() || shownCount.toInt() != row.instanceCount)
            updateSeriesItemContents(item, row);
    }
    // Series gone from the archive stay listed: a panel may still show them.
    if (newSeries)
        rebuildGroupedSeriesList();
    else
        updateActiveSeriesHighlight();
}

void ViewerWindow::updateActiveSeriesHighlight()
{
    const QString uid = activeViewportIndex >= 0 && activeViewportIndex < 9
        ? panelSeriesUids[size_t(activeViewportIndex)]
        : QString();
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        const bool on = !uid.isEmpty() && item->data(Qt::UserRole).toString() == uid;
        const QString text = serieslist::withCheckMark(item->text(), on);
        if (text != item->text())
            item->setText(text);
    }
}

void ViewerWindow::onSeriesThumbnailActivated(QListWidgetItem* item)
{
    if (item)
        loadSeriesByUid(item->data(Qt::UserRole).toString());
}

void ViewerWindow::stepToAdjacentSeries(int viewportIndex, int direction)
{
    const int count = seriesList->count();
    if (count == 0 || viewportIndex < 0 || viewportIndex > 8)
        return;
    const QString current = panelSeriesUids[size_t(viewportIndex)];
    int n = -1;
    // An empty panel has no place in the list (its empty UID would match a header row).
    for (int i = 0; i < count && n < 0 && !current.isEmpty(); ++i)
        if (seriesList->item(i)->data(Qt::UserRole).toString() == current)
            n = i;
    int target = n >= 0 ? n + direction : (direction <= 0 ? count - 1 : 0);
    const auto isHeader = [this](int row) { return seriesList->item(row)->data(Qt::UserRole).toString().isEmpty(); };
    while (target >= 0 && target < count && isHeader(target))
        target += direction == 0 ? 1 : direction;
    target = std::clamp(target, 0, count - 1);
    if (target == n || isHeader(target))
        return;
    setActiveViewport(viewportIndex);
    loadSeriesByUid(seriesList->item(target)->data(Qt::UserRole).toString());
}
