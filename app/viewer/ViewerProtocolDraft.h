#pragma once
// The viewer's "Черновик протокола…": the study's header fields and every panel's labelled
// measurements, handed to the report-draft builder, which adds the sections of open analysis
// windows of the study and shows the editable draft.

class QWidget;
class SeriesListWidget;
struct ViewerState;

namespace viewerprotocol {

// window: the viewer (the draft's parent); list: its series list, which places each panel's series
// in its study.
void showProtocolDraft(QWidget* window, const ViewerState& state, const SeriesListWidget* list);

} // namespace viewerprotocol
