#pragma once
// The video view's decoder on a thread of its own: it reads the file, decodes pictures up to
// the one the view wants next and sends each back by queued signal. It decodes one picture per
// turn of its event loop, so that a restart or a stop asked for meanwhile is seen at once.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class VideoDecoder;

class VideoDecodeWorker : public QObject {
    Q_OBJECT
public:
    explicit VideoDecodeWorker(const QString& filePath);
    ~VideoDecodeWorker() override;

    // Set from the view's thread: the highest picture index to decode before pausing, and the
    // flag that ends the work.
    std::atomic<int> wanted{0};
    std::atomic<bool> stopping{false};
    // The size pictures are shrunk into (the view's picture area); 0 keeps them whole.
    std::atomic<int> fitWidth{0};
    std::atomic<int> fitHeight{0};

public slots:
    void start();
    // Decodes from the first picture again, for a picture the view no longer keeps; pictures sent
    // after it carry the new generation.
    void restart(int generation);
    void pump();

signals:
    void opened(QSize size, int declaredFrames, double frameTimeMs, double streamFrameRate);
    void frameReady(int generation, int index, QImage picture);
    void ended(int generation, int count);
    void failed(QString text);

private:
    QString m_path;
    QByteArray m_stream;
    QString m_codec;
    std::unique_ptr<VideoDecoder> m_decoder;
    int m_generation = 0;
    int m_next = 0;
    bool m_pumpQueued = false;
    bool m_done = false;

    void queuePump();
    // A fresh decoder from the first frame; false (failed emitted) when the stream will not open.
    bool openDecoder();
};
