#pragma once
// The viewer's grouped series list: one group per study of the shared state's headers (newest
// first), rows built from the archive, kept current while files arrive, thumbnails rendered off
// the GUI thread, and the check mark on the active panel's series.

#include <QObject>
#include <QString>

#include <functional>

class QImage;
class QListWidgetItem;
class QTimer;
class QWidget;
class SeriesListWidget;
class SeriesThumbnailLoader;
struct ViewerState;

namespace db {
struct SeriesRow;
}

class ViewerSeriesList : public QObject {
    Q_OBJECT
public:
    // fileOf gives the file whose middle frame stands for a series (empty when it has none).
    ViewerSeriesList(ViewerState* state, QWidget* parent, std::function<QString(const QString& seriesUid)> fileOf);

    SeriesListWidget* widget() const { return list; }

    void rebuildGroupedSeriesList();
    // Re-reads the window's own study: rows whose file count changed, and the whole list when a
    // series is new.
    void refreshSeriesList();
    // A refresh a little later, once for a burst of arrivals.
    void scheduleRefresh();
    void updateActiveSeriesHighlight();
    bool knowsSeries(const QString& uid) const;
    // The series `direction` rows away from `current`, header rows skipped; empty when none.
    QString adjacentSeries(const QString& current, int direction) const;
    bool thumbnailsPending() const;

signals:
    // The list was re-read from the archive (arrivals may have added series).
    void refreshed();

private:
    void addStudyGroupToSeriesList(const QString& groupStudyUid);
    void updateSeriesItemContents(QListWidgetItem* item, const db::SeriesRow& row);
    void applyThumbnail(const QString& seriesUid, const QImage& image);

    ViewerState* state;
    SeriesListWidget* list;
    SeriesThumbnailLoader* thumbnails;
    QTimer* refreshTimer;
};
