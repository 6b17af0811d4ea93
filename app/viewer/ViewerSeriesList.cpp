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
        item->setData(SeriesListWidget::StudyUidRole, groupStudyUid);
        seriesList->addItem(item);
    }
}

void ViewerWindow::updateSeriesItemContents(QListWidgetItem* item, const db::SeriesRow& row)
{
    // The thumbnail's file is looked up on a later turn and rendered by a worker, and the icon is
    // set when it arrives; until then the row keeps the icon it had (none for a new row).
    thumbnails->requestSeries(row.seriesInstanceUid);
    // The caption fits the thumbnail's width (a long name is shortened, whole in the tool tip):
    // a wider caption widens its row past the list and cuts it at the list's edge.
    const int textWidth = seriesList->iconSize().width() - 8; // the item's text margins
    item->setText(serieslist::withCheckMark(
        serieslist::seriesText(serieslist::fittedDescription(row.seriesDescription, seriesList->fontMetrics(), textWidth),
                               row.modality, row.instanceCount),
        item->text().startsWith(serieslist::checkMark())));
    item->setToolTip(row.seriesDescription);
    item->setData(SeriesListWidget::SeriesUidRole, row.seriesInstanceUid);
    item->setData(SeriesListWidget::DescriptionRole, row.seriesDescription);
    item->setData(SeriesListWidget::SeriesNumberRole, row.seriesNumber);
    item->setData(SeriesListWidget::ModalityRole, row.modality);
    item->setData(SeriesListWidget::LateralityRole, row.laterality);
    item->setData(SeriesListWidget::BodyPartRole, row.bodyPartExamined);
    item->setData(SeriesListWidget::InstanceCountRole, row.instanceCount);
    item->setTextAlignment(Qt::AlignHCenter);
}

void ViewerWindow::applyThumbnail(const QString& seriesUid, const QImage& image)
{
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        if (SeriesListWidget::seriesUidOf(item) == seriesUid)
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
        if (SeriesListWidget::textOf(item, SeriesListWidget::StudyUidRole) == studyUid)
            rowOf.insert(SeriesListWidget::seriesUidOf(item), i);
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
        const QVariant shownCount = item->data(SeriesListWidget::InstanceCountRole);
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
    const PanelSlot* active = activeSlot();
    const QString uid = active ? active->seriesUid : QString();
    for (int i = 0; i < seriesList->count(); ++i) {
        QListWidgetItem* item = seriesList->item(i);
        const bool on = !uid.isEmpty() && SeriesListWidget::seriesUidOf(item) == uid;
        const QString text = serieslist::withCheckMark(item->text(), on);
        if (text != item->text())
            item->setText(text);
    }
}

void ViewerWindow::onSeriesThumbnailActivated(QListWidgetItem* item)
{
    if (item)
        loadSeriesByUid(SeriesListWidget::seriesUidOf(item));
}

void ViewerWindow::stepToAdjacentSeries(int viewportIndex, int direction)
{
    if (!viewerpanels::validIndex(viewportIndex))
        return;
    QStringList rows;
    for (int i = 0; i < seriesList->count(); ++i)
        rows << SeriesListWidget::seriesUidOf(seriesList->item(i));
    const int target = serieslist::stepTarget(rows, panelSlots[size_t(viewportIndex)].seriesUid, direction);
    if (target < 0)
        return;
    setActiveViewport(viewportIndex);
    loadSeriesByUid(rows[target]);
}
