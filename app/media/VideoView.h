#pragma once
// A video object played in the viewer: its pictures with the cine controls (play and pause, loop,
// a frame back and forward, speed, a slider over the frames) and a button that saves it as MP4.
// The file is read and decoded on a thread of the view's own; pictures come back by queued signal
// and the GUI thread only shows them. Short videos are kept whole once decoded, long ones around
// the shown frame; going back past what is kept decodes again from the first picture. A file or
// stream that cannot be decoded shows «Видео не удалось декодировать: …» in the view.

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

class QLabel;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class VideoDecodeWorker;
class VideoFrameWidget;

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(const QString& filePath, QWidget* parent = nullptr);
    ~VideoView() override;

    // Decoded pictures kept at most (bytes) before only those around the shown frame are kept.
    static constexpr qint64 kKeepBytes = qint64(256) << 20;

    bool isReady() const { return m_ready; } // opened and first picture shown, or failed
    QString errorText() const { return m_error; }
    QSize videoSize() const { return m_videoSize; }
    // The frame count: decoded to the end when known, else as the file declares it.
    int frameCount() const;
    bool frameCountKnown() const { return m_ended; }
    int currentFrame() const { return m_current; }
    QImage currentPicture() const;
    bool isPlaying() const { return m_timer.isActive(); }
    bool isLooping() const;
    // Milliseconds between frames while playing.
    int frameIntervalMs() const { return m_timer.interval(); }
    QString statusText() const;
    VideoFrameWidget* screen() const { return m_screen; }

public slots:
    void play();
    void pause();
    void stepForward();
    void stepBack();
    void showFrame(int index);
    void setLooping(bool on);
    // Saves the video as MP4 off the GUI thread; exportFinished tells how it went.
    void exportTo(const QString& path);

signals:
    void ready();
    void frameShown(int index);
    void exportFinished(bool ok, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onOpened(QSize size, int declaredFrames, double frameTimeMs, double streamFrameRate);
    void onFrame(int generation, int index, const QImage& picture);
    void onEnded(int generation, int count);
    void onFailed(const QString& text);
    void tick();
    void display(int index);
    void requestUpTo(int index);
    void dropFarFrames();
    void updateControls();
    void setFrameRate(double fps);
    void chooseExportFile();
    void markReady();

    QString m_path;
    QThread m_thread;
    VideoDecodeWorker* m_worker = nullptr;
    QTimer m_timer;
    QStackedWidget* m_stack = nullptr;
    VideoFrameWidget* m_screen = nullptr;
    QLabel* m_message = nullptr;
    QSlider* m_slider = nullptr;
    QToolButton* m_play = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    QToolButton* m_loop = nullptr;
    QToolButton* m_save = nullptr;
    QSpinBox* m_rate = nullptr;
    QLabel* m_frameLabel = nullptr;
    QLabel* m_status = nullptr;

    QMap<int, QImage> m_frames;
    qint64 m_keptBytes = 0;
    bool m_keepAll = false;
    int m_generation = 0;
    int m_received = 0; // pictures of this generation received so far
    int m_current = -1;
    int m_target = -1; // the frame asked for, shown when it arrives
    int m_declared = 0;
    int m_count = 0;
    bool m_ended = false;
    bool m_ready = false;
    QSize m_videoSize;
    QString m_error;
};
