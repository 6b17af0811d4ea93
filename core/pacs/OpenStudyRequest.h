#pragma once

#include <QString>

namespace pacs {

// A request to show one study, fetched from a PACS first when needed; made from open links and
// from the local bridge, served by the PACS open coordinator.
struct OpenStudyRequest {
    OpenStudyRequest() = default;
    OpenStudyRequest(QString studyInstanceUid, QString host, int port, QString aeTitle, QString nodeName = {})
        : studyInstanceUid(std::move(studyInstanceUid)), host(std::move(host)), port(port),
          aeTitle(std::move(aeTitle)), nodeName(std::move(nodeName))
    {
    }

    QString studyInstanceUid;
    QString host;    // empty: no server named
    int port = 104;
    QString aeTitle; // empty: no server named
    QString nodeName; // a configured node named by its name instead (a DICOMweb node); empty: none
};

} // namespace pacs
