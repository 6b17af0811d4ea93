#include "vrt3d/GlVolumeCrops.h"

#include "vrt3d/GlVolumeCameraBasis.h"

void GlVolumeCrops::setDrawingActive(bool active)
{
    m_drawingActive = active;
    m_outline.clear();
    m_outlineInProgress = false;
}

void GlVolumeCrops::beginOutline(const QPoint& pos)
{
    m_outlineInProgress = true;
    m_outline = {pos};
}

void GlVolumeCrops::extendOutline(const QPoint& pos)
{
    m_outline.append(pos);
}

QList<QPoint> GlVolumeCrops::takeOutline()
{
    m_outlineInProgress = false;
    QList<QPoint> outline = m_outline;
    m_outline.clear();
    return outline;
}

bool GlVolumeCrops::add(const render::VolumeCrop& crop)
{
    if (m_count >= Max || crop.mask.isNull())
        return false;
    Slot& slot = m_slots[size_t(m_count)];
    slot.direction = crop.forward;
    slot.right = crop.right;
    slot.up = crop.up;
    slot.halfExtentMm = float(crop.halfExtentMm);
    slot.panU = float(crop.panU);
    slot.panV = float(crop.panV);
    // Goes up with the next frame: a crop traced on the CPU page may come before the device exists.
    slot.pendingMask = crop.mask;
    ++m_count;
    return true;
}

bool GlVolumeCrops::undoLast()
{
    if (m_count <= 0)
        return false;
    --m_count;
    m_slots[size_t(m_count)].pendingMask = QImage();
    return true;
}

void GlVolumeCrops::clear()
{
    for (Slot& s : m_slots) {
        s.mask.release();
        s.pendingMask = QImage();
    }
    m_count = 0;
}

void GlVolumeCrops::uploadPending(QOpenGLContext* device, const std::function<void(const QString&)>& failed)
{
    for (int i = 0; i < m_count; ++i) {
        Slot& slot = m_slots[size_t(i)];
        if (slot.pendingMask.isNull())
            continue;
        QString error;
        if (!slot.mask.uploadCropMask(device, slot.pendingMask, &error))
            failed(error);
        slot.pendingMask = QImage();
    }
}

int GlVolumeCrops::params(GpuCropParams* out) const
{
    for (int i = 0; i < m_count; ++i) {
        const Slot& c = m_slots[size_t(i)];
        out[i].view = c.mask.view();
        GlVolumeCameraBasis::toFloats(c.direction, out[i].dir);
        GlVolumeCameraBasis::toFloats(c.right, out[i].right);
        GlVolumeCameraBasis::toFloats(c.up, out[i].up);
        out[i].halfExtentMm = c.halfExtentMm;
        out[i].panU = c.panU;
        out[i].panV = c.panV;
    }
    return m_count;
}
