#pragma once
// Renders series thumbnails off the GUI thread: one worker renders the middle file of a series
// into a 120 x 120 picture and the result comes back as a queued signal. Requests still waiting
// when the loader dies are dropped; the one being rendered finishes first.

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

class SeriesThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit SeriesThumbnailLoader(QObject* parent = nullptr);
    ~SeriesThumbnailLoader() override;

    static constexpr int kSize = 120;

    // Renders the middle frame of filePath with the file's own window; a file that cannot be
    // rendered gives a null image.
    void request(const QString& seriesUid, const QString& filePath);
    // True until every request made so far has reported.
    bool busy() const { return pending > 0; }
    static QImage renderThumbnail(const QString& filePath);

signals:
    void thumbnailReady(const QString& seriesUid, const QImage& image);

private:
    QThreadPool pool;
    int pending = 0;
};
