#pragma once

#include <QString>

namespace pacs {

// How a DICOMweb node is reached. The password or token is not here: it lives in the private
// secrets file under secretId (see pacs/websecrets.h), never in the settings.
struct WebNode {
    enum Auth { None = 0, Basic = 1, Bearer = 2 };

    QString baseUrl;  // e.g. "https://archive.example.org/dicom-web"
    QString qidoPath; // appended to baseUrl; empty: the services live at baseUrl itself
    QString wadoPath;
    QString stowPath;
    int auth = None;
    QString user;                  // Basic: the user name
    QString secretId;              // key of the password (Basic) or token (Bearer) in the secrets file
    QString pinnedSha256;          // hex SHA-256 of the server's certificate; empty: the system's CAs
    int connectTimeoutSeconds = 15; // to connect and get the answer's first byte
    int stallTimeoutSeconds = 30;   // no byte arriving for this long ends a transfer
};

// DICOM over TLS to a DIMSE node. Paths only: a key's password is never stored (see
// pacs/tlskeys.h); it is asked for when needed and kept in memory for the session.
struct TlsNode {
    bool enabled = false;
    QString trustedCertificate; // PEM: the node's CA, or the node's own certificate to pin
    QString certificate;        // PEM: ours, for a node that asks for one; empty: none
    QString privateKey;         // PEM: the key of certificate, readable by the user alone
};

// One remote DICOM node. Values are stored as entered; a bad port or AE title only fails when
// an association is attempted.
struct ServerEntry {
    enum Kind { Dimse = 0, DicomWeb = 1 };

    ServerEntry() = default;
    // A DIMSE node, as lists of nodes are written out.
    ServerEntry(QString host, int port, QString aeTitle, QString description = {}, int retrieveMode = 0)
        : host(std::move(host)), port(port), aeTitle(std::move(aeTitle)), description(std::move(description)),
          retrieveMode(retrieveMode)
    {
    }

    QString host;
    int port = 104;
    QString aeTitle;
    QString description;
    int retrieveMode = 0; // 0: C-MOVE, 1: C-GET
    int kind = Dimse;
    // Searched for the earlier studies of a patient whose study is opened.
    bool searchPriors = true;
    WebNode web; // kind == DicomWeb
    TlsNode tls; // kind == Dimse

    bool isDicomWeb() const { return kind == DicomWeb; }
    bool usesTls() const { return kind == Dimse && tls.enabled; }
    // Instances arrive through our storage listener (C-MOVE) rather than on the request itself.
    bool retrievesThroughListener() const { return kind == Dimse && retrieveMode == 0; }
    // Where the node is: its URL, or host:port (AE).
    QString addressText() const;
    // What the node is called in lists and open requests: its description, else its address.
    QString displayName() const;
};

} // namespace pacs
