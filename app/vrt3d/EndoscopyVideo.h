#pragma once
// The fly-through video of the endoscopy window: the camera moves sample by sample along the
// path, each endoscopic frame (with the reference panel beside it) goes into an H.264 MP4 file.
// One frame per event-loop turn, driven by a zero-interval timer, so the progress dialog and the
// window stay responsive without a nested event loop. A frame is drawn by the rasteriser's
// threads while the GUI thread encodes the one before it.

#include "analysis/EndoscopyFlight.h"
#include "output/Mp4VideoWriter.h"
#include "vrt3d/EndoscopyScene.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class GlVolumeRenderWidget;
class EndoscopyNavigation;
class EndoscopyReferencePanel;
class QProgressDialog;
class QTimer;
class QWidget;

class EndoscopyVideo : public QObject
{
    Q_OBJECT
public:
    EndoscopyVideo(const EndoscopyScene& scene, EndoscopyNavigation* navigation, GlVolumeRenderWidget* view,
                   EndoscopyReferencePanel* panel, QWidget* dialogParent);
    // A recording still running is cancelled.
    ~EndoscopyVideo() override;

    bool recording() const { return bool(m_recording); }

public slots:
    // Asks what to record and where, then records.
    void recordFlythroughVideo();
    // Records into path without the dialogs; the result arrives as videoFinished.
    void startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices);
    void cancelRecording();

signals:
    // ok false with the error text, or cancelled.
    void videoFinished(bool ok, bool cancelled, const QString& message);
    void statusMessage(const QString& text, int timeoutMs);

private:
    struct Recording {
        QString path;
        analysis::FlythroughPlan plan;
        int samples = 0;
        int frame = 0;
        bool withSlices = false;
        int rememberedSlider = 0;
        bool opened = false;
        int width = 0;
        int height = 0;
        Mp4VideoWriter writer;
        QImage composed;    // the last frame made, encoded while the next one is drawn
        QImage panel;       // the slices beside the frame being drawn
        bool capturing = false;
        quint64 serial = 0; // tells a late picture of an ended recording
        QPointer<QProgressDialog> progress;
        QTimer* timer = nullptr;
    };

    void recordNextFrame();
    void takeRecordedPicture(QImage picture);
    bool writeRecordedFrame(QImage image, QString* error);
    void finishRecording(const QString& error, bool cancelled);

    const EndoscopyScene& m_scene;
    EndoscopyNavigation* m_navigation;
    GlVolumeRenderWidget* m_view;
    EndoscopyReferencePanel* m_panel;
    QWidget* m_dialogParent;
    std::unique_ptr<Recording> m_recording;
};
