#pragma once
// A volume written into the volume texture a slab of slices at a time, so that a large one
// (512 x 512 x 500 floats take seconds on a software rasteriser) goes up between a view's events.
// The slab follows the measured time of the last one. The caller decides when the next slab goes
// (a timer, an idle turn) and keeps the volume alive until the upload is done or dropped. The
// device's context must be current for every step.

#include <QString>
#include <QtGlobal>

class GpuVolumeTexture;
class QOpenGLContext;

namespace render {
struct MprVolume;
}

class GpuSlabUpload
{
public:
    enum class Step { More, Done, Failed };

    // Starts writing `volume` from its first slice; a new start drops the one before (its later
    // steps find another generation). inPlace says the texture already has the volume's grid.
    quint64 start(const render::MprVolume* volume, bool inPlace);
    // Writes the next slab; Failed leaves the texture for the caller to release.
    Step writeNext(QOpenGLContext* device, GpuVolumeTexture& texture, QString* error);
    // The rest in one slab at the next step.
    void takeRestAtOnce();
    void drop() { m_volume = nullptr; }

    const render::MprVolume* volume() const { return m_volume; }
    bool inPlace() const { return m_inPlace; }
    quint64 generation() const { return m_generation; }
    void setInPlace(bool inPlace) { m_inPlace = inPlace; }
    // Cancels what runs without starting anything (its steps find another generation).
    void invalidate()
    {
        ++m_generation;
        m_volume = nullptr;
    }

private:
    const render::MprVolume* m_volume = nullptr;
    int m_nextSlice = 0;
    int m_slabSlices = 4;
    bool m_inPlace = false; // into the texture of the last picture
    quint64 m_generation = 0;
};
