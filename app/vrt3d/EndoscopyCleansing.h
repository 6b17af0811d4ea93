#pragma once
// Electronic cleansing of tagged fluid for the endoscopy window: the job that cleanses copies of
// both volumes on the pool, the swap of the copies into the scene (spread over a few event-loop
// turns, the view's texture among them) and the way back to the untouched originals. A toggle
// asked for while one runs is carried out once it has ended.

#include "analysis/TaggedFluidCleansing.h"
#include "vrt3d/EndoscopyScene.h"

#include <QObject>

#include <memory>

class GlVolumeRenderWidget;

class EndoscopyCleansing : public QObject
{
    Q_OBJECT
public:
    EndoscopyCleansing(EndoscopyScene& scene, GlVolumeRenderWidget* view);

    bool active() const { return !m_renderRecord.indices.empty(); }
    // Voxels of the render volume replaced by air.
    size_t replacedVoxels() const { return m_renderRecord.indices.size(); }

public slots:
    void setCleansingEnabled(bool on);

signals:
    // The job starts: the window stops what reads the volumes and waits.
    void started(bool on);
    // New volumes are in the scene (the view gets them on the next turn).
    void volumesSwapped();
    // The swap is done; `on` tells which way it went.
    void finished(bool on);
    void statusMessage(const QString& text, int timeoutMs);

private:
    struct Result;
    void swapIn(bool on, std::shared_ptr<const render::FusionVolume> fusion,
                std::shared_ptr<const render::MprVolume> renderVolume, analysis::CleansingRecord fusionRecord,
                analysis::CleansingRecord renderRecord);
    void finishSwap(bool on);

    EndoscopyScene& m_scene;
    GlVolumeRenderWidget* m_view;
    std::shared_ptr<const render::FusionVolume> m_originalFusion; // while cleansing is on
    std::shared_ptr<const render::MprVolume> m_originalRender;
    analysis::CleansingRecord m_fusionRecord;
    analysis::CleansingRecord m_renderRecord;
    bool m_running = false;
    bool m_wanted = false; // the last toggle asked for, carried out once a running one ends
};
