#pragma once
// The protocols a workstation starts with, and a protocol made from what the viewer shows
// ("save this arrangement as a protocol").

#include "dicom/HangingProtocol.h"
#include "dicom/HangingProtocolFile.h"

namespace dicom::hanging {

// CT chest, CT abdomen, CT head, MR brain and CR/DX chest, each with the prior beside the current;
// PET/CT (CT, PET, fused and rotating MIP; with a prior, the current beside the prior in SUV);
// screening mammography (RCC|LCC and RMLO|LMLO back to back; with a prior, each pair above the prior's).
QList<Protocol> defaultProtocols();
// The built-in protocols the previous version did not have (the last ones of defaultProtocols()).
QList<Protocol> addedDefaultProtocols();

// The built-in protocols as the previous version wrote them (lung and soft-tissue panels alike,
// topograms in plane panels, no lateral chest film).
QList<Protocol> previousDefaultProtocols();

// The protocols of path; when the file does not exist yet, the defaults, written there first
// (a failed write is reported in errors, the defaults are returned all the same). A built-in
// protocol the file holds exactly as the previous version wrote it is read as today's; a file
// holding every one of the previous version's built-in protocols gets the ones added since
// appended (in what is returned; the file is written when the user next changes it).
ProtocolFileResult loadOrCreateProtocols(const QString& path);

// One panel as it is arranged now: a series of the current study (0) or of prior k, its window.
struct ArrangedPanel {
    int study = 0;
    QString seriesUid; // empty: a blank panel
    WindowSetting window;
};

struct ArrangedScreen {
    int rows = 1;
    int columns = 1;
    QList<ArrangedPanel> panels; // row-major
};

struct Arrangement {
    StudyFacts current;
    QList<StudyFacts> priors; // priors[0] is prior 1
    QList<ArrangedScreen> screens;
    QList<SyncGroup> sync;
};

// A protocol for studies like the current one (its modality, body part and description), whose
// one stage brings back this arrangement: each series by its description and orientation, and by
// its place among the series that share them when that is needed to tell it apart. An empty name
// is made from the study's header.
Protocol protocolFromArrangement(const Arrangement& arrangement, const QString& name = QString());

} // namespace dicom::hanging
