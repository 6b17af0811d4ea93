// The hanging protocols reader against hostile files: a refusal says why, whatever it keeps stays
// within its limits (protocols, screens, grids, priors, references between panels), and what it
// keeps reads back the same after it is written again.

#include "dicom/HangingProtocolFile.h"

#include <cstddef>
#include <cstdint>

using namespace dicom::hanging;

namespace {

bool withinLimits(const Protocol& p)
{
    bool sane = !p.name.isEmpty() && p.priors >= 0 && p.priors <= kMaxPriors && !p.stages.isEmpty();
    for (const Stage& st : p.stages) {
        sane = sane && !st.screens.isEmpty() && st.screens.size() <= kMaxScreens;
        for (const Screen& sc : st.screens) {
            sane = sane && sc.rows >= 1 && sc.rows <= kMaxGridSide && sc.columns >= 1 && sc.columns <= kMaxGridSide
                && sc.panels.size() <= sc.rows * sc.columns;
            for (const Panel& panel : sc.panels)
                sane = sane && panel.series.study >= 0 && panel.series.study <= p.priors && panel.series.order >= 1
                    && (!panel.window.hasValues() || panel.window.width > 0.0)
                    // A fused panel's layer is bounded as its series; other kinds have none.
                    && panel.overlay.study >= 0 && panel.overlay.study <= p.priors && panel.overlay.order >= 1
                    && (panel.kind == PanelKind::Fused || panel.overlay.modality.alternatives().isEmpty());
        }
        for (const SyncGroup& g : st.sync) {
            sane = sane && g.panels.size() >= 2 && (g.scroll || g.zoom || g.window);
            for (const PanelRef& r : g.panels)
                sane = sane && r.screen >= 0 && r.screen < st.screens.size() && r.panel >= 0
                    && r.panel < st.screens.at(r.screen).rows * st.screens.at(r.screen).columns;
        }
    }
    return sane;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProtocolFileResult read = parseProtocols(bytes);
    if (!read.ok && read.errors.isEmpty())
        __builtin_trap(); // a refusal always tells the user why
    if (read.protocols.size() > kMaxProtocols)
        __builtin_trap();
    for (const Protocol& p : read.protocols)
        if (!withinLimits(p))
            __builtin_trap();
    const QByteArray written = protocolsJson(read.protocols);
    const ProtocolFileResult again = parseProtocols(written);
    if (!again.ok || !again.errors.isEmpty() || protocolsJson(again.protocols) != written)
        __builtin_trap(); // the reader and the writer disagree
    return 0;
}
