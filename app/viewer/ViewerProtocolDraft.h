#pragma once
// The viewer's "Черновик протокола…": the study's header fields and every panel's labelled
// measurements, handed to the report-draft builder, which adds the sections of open analysis
// windows of the study and shows the editable draft.

class QWidget;
class ReadingSession;
class SeriesListWidget;
struct ViewerState;

namespace viewerprotocol {

// window: the viewer (the draft's parent); list: its series list, which places each panel's series
// in its study. session (may be null) adds the saved measurements of series no panel shows.
void showProtocolDraft(QWidget* window, const ViewerState& state, const SeriesListWidget* list,
                       ReadingSession* session = nullptr);

} // namespace viewerprotocol
