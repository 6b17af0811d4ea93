#pragma once

#include <QString>

namespace pacs {

// A request to show one study, which may first have to be fetched from the PACS named here.
// Made by open links and by the local bridge; nothing in it is trusted or validated yet.
struct OpenStudyRequest {
    QString studyInstanceUid;
    QString host;
    int port = 104;
    QString aeTitle;
};

} // namespace pacs
