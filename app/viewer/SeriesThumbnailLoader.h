#pragma once
// Renders series thumbnails off the GUI thread: one worker renders the middle file of a series
// into a 120 x 120 picture and the result comes back as a queued signal. Requests still waiting
// when the loader dies are dropped. Series requested by UID
// have their middle file looked up on the GUI thread (the archive lives there), one series per
// event-loop turn, so that a long list never holds the thread for all its lookups at once. The
// loader never waits for a render: one still running when it dies finishes and is dropped.

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class SeriesThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit SeriesThumbnailLoader(QObject* parent = nullptr);
    ~SeriesThumbnailLoader() override;

    static constexpr int kSize = 120;

    // Renders the middle frame of filePath with the file's own window; a file that cannot be
    // rendered gives a null image.
    void request(const QString& seriesUid, const QString& filePath);
    // lookup gives the file whose middle frame stands for the series, or an empty text when the
    // series has no files (its thumbnail is then a null image).
    void setFileLookup(std::function<QString(const QString& seriesUid)> lookup);
    void requestSeries(const QString& seriesUid);
    // True until every request made so far has reported.
    bool busy() const { return pending > 0 || !queued.isEmpty(); }
    static QImage renderThumbnail(const QString& filePath);

signals:
    void thumbnailReady(const QString& seriesUid, const QImage& image);

private:
    void lookUpNext();

    // Raised when the loader goes: its queued renders skip their work.
    std::shared_ptr<std::atomic_bool> gone = std::make_shared<std::atomic_bool>(false);
    // Lives on this thread as long as any render may still report through it.
    std::shared_ptr<QObject> inbox;
    std::function<QString(const QString&)> fileLookup;
    QStringList queued;
    QTimer lookupTimer;
    int pending = 0;
};
