#include "analysis/segedit/SegmentUndo.h"

namespace analysis::segedit {

size_t SegmentUndoStack::Step::bytes() const
{
    size_t n = sizeof(Step) + label.size();
    for (const Change& c : changes)
        n += sizeof(Change) + c.runs.size() * sizeof(uint32_t);
    return n;
}

void SegmentUndoStack::begin(int key, const SegmentMask& mask, const VoxelBox& box)
{
    Pending p;
    p.key = key;
    p.box = mask.grid().clamp(box);
    if (!p.box.isEmpty())
        p.before = mask.copyBox(p.box);
    m_pending.push_back(std::move(p));
}

bool SegmentUndoStack::commit(const MaskLookup& masks, const std::string& label)
{
    Step step;
    step.label = label;
    for (const Pending& p : m_pending) {
        const SegmentMask* mask = masks(p.key);
        if (!mask || p.box.isEmpty())
            continue;
        Change c;
        c.key = p.key;
        c.box = p.box;
        const size_t w = size_t(p.box.x1 - p.box.x0);
        size_t k = 0;
        uint32_t runStart = 0;
        bool inRun = false;
        for (int z = p.box.z0; z < p.box.z1; ++z)
            for (int y = p.box.y0; y < p.box.y1; ++y) {
                const uint8_t* now = mask->data() + mask->grid().index(p.box.x0, y, z);
                for (size_t x = 0; x < w; ++x, ++k) {
                    const bool differs = (now[x] != 0) != (p.before[k] != 0);
                    if (differs && !inRun) {
                        runStart = uint32_t(k);
                        inRun = true;
                    } else if (!differs && inRun) {
                        c.runs.push_back(runStart);
                        c.runs.push_back(uint32_t(k) - runStart);
                        inRun = false;
                    }
                }
            }
        if (inRun) {
            c.runs.push_back(runStart);
            c.runs.push_back(uint32_t(k) - runStart);
        }
        if (!c.runs.empty()) {
            c.runs.shrink_to_fit();
            step.changes.push_back(std::move(c));
        }
    }
    m_pending.clear();
    if (step.changes.empty())
        return false;
    // A new edit ends the redo branch.
    for (size_t i = m_done; i < m_steps.size(); ++i)
        m_bytes -= m_steps[i].bytes();
    m_steps.resize(m_done);
    m_bytes += step.bytes();
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
    trimToBudget();
    return true;
}

void SegmentUndoStack::trimToBudget()
{
    // The newest step stays even alone over the budget: the last edit can always be undone.
    size_t drop = 0;
    while (m_bytes > m_budget && drop + 1 < m_steps.size() && drop < m_done) {
        m_bytes -= m_steps[drop].bytes();
        ++drop;
    }
    if (drop) {
        m_steps.erase(m_steps.begin(), m_steps.begin() + ptrdiff_t(drop));
        m_done -= drop;
    }
}

bool SegmentUndoStack::flip(const Step& step, const MaskLookup& masks)
{
    for (const Change& c : step.changes)
        if (!masks(c.key))
            return false;
    for (const Change& c : step.changes) {
        SegmentMask* mask = masks(c.key);
        const SegmentGrid& g = mask->grid();
        const size_t w = size_t(c.box.x1 - c.box.x0);
        const size_t h = size_t(c.box.y1 - c.box.y0);
        for (size_t r = 0; r + 1 < c.runs.size(); r += 2)
            for (size_t k = c.runs[r], end = size_t(c.runs[r]) + c.runs[r + 1]; k < end;) {
                // The run continues along the row from offset k: flip to the row's end or the run's.
                const size_t x = k % w, row = k / w;
                const size_t n = std::min(end - k, w - x);
                uint8_t* v = mask->data()
                    + g.index(c.box.x0 + int(x), c.box.y0 + int(row % h), c.box.z0 + int(row / h));
                for (size_t i = 0; i < n; ++i)
                    v[i] = v[i] ? 0 : 1;
                k += n;
            }
    }
    return true;
}

bool SegmentUndoStack::undo(const MaskLookup& masks)
{
    if (!canUndo() || !flip(m_steps[m_done - 1], masks))
        return false;
    --m_done;
    return true;
}

bool SegmentUndoStack::redo(const MaskLookup& masks)
{
    if (!canRedo() || !flip(m_steps[m_done], masks))
        return false;
    ++m_done;
    return true;
}

void SegmentUndoStack::clear()
{
    m_steps.clear();
    m_pending.clear();
    m_done = 0;
    m_bytes = 0;
}

void SegmentUndoStack::forgetSegment(int key)
{
    // Steps that touched the segment can no longer be replayed in order: drop everything up to
    // and including the newest such step, and every redo step after one.
    size_t lastWith = 0;
    bool found = false;
    for (size_t i = 0; i < m_steps.size(); ++i)
        for (const Change& c : m_steps[i].changes)
            if (c.key == key)
                lastWith = i, found = true;
    if (!found)
        return;
    if (lastWith >= m_done) {
        for (size_t i = m_done; i < m_steps.size(); ++i)
            m_bytes -= m_steps[i].bytes();
        m_steps.resize(m_done);
        forgetSegment(key);
        return;
    }
    for (size_t i = 0; i <= lastWith; ++i)
        m_bytes -= m_steps[i].bytes();
    m_steps.erase(m_steps.begin(), m_steps.begin() + ptrdiff_t(lastWith + 1));
    m_done -= lastWith + 1;
}

} // namespace analysis::segedit
