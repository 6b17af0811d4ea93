#pragma once
// Undo and redo across every editing tool, bounded in memory. Before an edit the tool's box of
// voxels is copied; after it only the voxels that changed are kept, as runs within that box, so a
// brush stroke costs bytes, not a copy of the mask. A step may span several segments (competitive
// growing, splitting islands). Undo and redo flip exactly the voxels that changed: the masks come
// back bit for bit.

#include "analysis/segedit/SegmentMask.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace analysis::segedit {

class SegmentUndoStack
{
public:
    // The segment masks by the keys the editor gives them (null when the segment is gone).
    using MaskLookup = std::function<SegmentMask*(int key)>;

    explicit SegmentUndoStack(size_t budgetBytes = size_t(64) << 20) : m_budget(budgetBytes) {}

    // Before an edit: remembers the voxels of `box` (clamped to the grid) of segment `key`. Call
    // once per segment the edit may touch.
    void begin(int key, const SegmentMask& mask, const VoxelBox& box);
    // After the edit: keeps what changed in the boxes given to begin() as one step, drops the redo
    // steps and then the oldest steps while over the budget. False (no step) when nothing changed.
    bool commit(const MaskLookup& masks, const std::string& label);
    // Forgets a begun edit (the tool failed and changed nothing).
    void cancel() { m_pending.clear(); }

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    std::string undoLabel() const { return canUndo() ? m_steps[m_done - 1].label : std::string(); }
    std::string redoLabel() const { return canRedo() ? m_steps[m_done].label : std::string(); }
    // False when there is nothing to undo (redo) or a segment of the step is gone.
    bool undo(const MaskLookup& masks);
    bool redo(const MaskLookup& masks);
    void clear();
    // Forgets the steps of one segment (it was deleted).
    void forgetSegment(int key);

    size_t stepCount() const { return m_steps.size(); }
    size_t bytes() const { return m_bytes; }
    size_t budget() const { return m_budget; }

private:
    struct Change {
        int key = 0;
        VoxelBox box;
        // (start, length) runs of flipped voxels, as offsets within the box (x fastest).
        std::vector<uint32_t> runs;
    };
    struct Step {
        std::string label;
        std::vector<Change> changes;
        size_t bytes() const;
    };
    struct Pending {
        int key = 0;
        VoxelBox box;
        std::vector<uint8_t> before;
    };

    bool flip(const Step& step, const MaskLookup& masks);
    void trimToBudget();

    size_t m_budget;
    size_t m_bytes = 0;
    std::vector<Step> m_steps;
    size_t m_done = 0; // steps [0, m_done) are applied
    std::vector<Pending> m_pending;
};

} // namespace analysis::segedit
