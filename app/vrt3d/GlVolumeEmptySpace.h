#pragma once
// Empty-space skipping of the OpenGL volume view: the block value ranges of the volume (once per
// volume, off the GUI thread for a shared one) and the per-preset block grid the shader reads, or
// for the endoscopic surface the open-space distances of its finer blocks. The picture is the
// same with or without it, only slower without. Textures are made and released with the view's
// context current (the owner destroys this before its device).

#include "render/MprVolume.h"
#include "render/gpu/GpuEmptySpace.h"
#include "render/gpu/GpuVolumeTexture.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class GpuVrtRenderer;
class QObject;
class QOpenGLContext;

class GlVolumeEmptySpace
{
public:
    // Results of background work reach `receiver`'s thread while it exists; `changed` then asks
    // for a frame.
    GlVolumeEmptySpace(QObject* receiver, std::function<void()> changed);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool enabled() const { return m_enabled; }
    bool rangesReady() const { return m_blockRanges != nullptr; }

    // A new volume may sit where the old one was: the next request makes its tables anew.
    void forgetVolume() { m_rangesVolume = nullptr; }
    // The tables of `volume`, made once; off the GUI thread when `shared` holds it (a plain volume
    // only lives for the caller's call).
    void requestRanges(const render::MprVolume* volume, const std::shared_ptr<const render::MprVolume>& shared);
    // The preset baked as the shader reads it.
    void setTransferTexels(std::vector<quint16> texels);

    struct Walk {
        const render::MprVolume* volume = nullptr;
        std::shared_ptr<const render::MprVolume> shared;
        bool surface = false; // the endoscopic surface at surfaceHu, whatever the preset
        float surfaceHu = 0;
        float huMin = 0; // the preset's window
        float huMax = 0;
    };
    // Sets the block grid the volume renderer walks with; with the context current.
    void apply(QOpenGLContext* device, GpuVrtRenderer& renderer, const Walk& walk);

private:
    bool surfaceGridReady(QOpenGLContext* device, const Walk& walk);

    QObject* m_receiver;
    std::function<void()> m_changed;
    bool m_enabled = true;
    GpuVolumeTexture m_blockOccupancyTexture;
    GpuVolumeTexture m_allOccupiedTexture; // 1 x 1 x 1: the grid while there is none
    GpuVolumeTexture m_surfaceGridTexture;
    GpuVolumeTexture m_surfaceStandIn; // the surface's grid size, all held: the walk without it
    std::shared_ptr<const GpuBlockRanges> m_blockRanges;
    const render::MprVolume* m_rangesVolume = nullptr; // the volume they are (being) made for
    std::vector<quint16> m_transferTexels;
    bool m_occupancyDirty = true;
    float m_occupancyHuMin = 0.0f;
    float m_occupancyHuMax = 0.0f;
    std::shared_ptr<const GpuSurfaceBlocks> m_surfaceBlocks;
    std::shared_ptr<const std::vector<std::uint8_t>> m_surfaceGrid; // distances at m_surfaceGridIso
    std::shared_ptr<const GpuSurfaceBlocks> m_surfaceGridOf;        // the blocks it is (being) made of
    float m_surfaceGridIso = 0.0f;
    bool m_surfaceGridPending = false;
    bool m_surfaceGridUploaded = false;
    quint64 m_surfaceGridGeneration = 0;
};
