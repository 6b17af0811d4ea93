#pragma once
// Real DICOM peers for network tests and benchmarks: Orthanc and DCMTK's storescp, each started
// on free loopback ports with its own temporary folder and stopped by the destructor. Every
// peer runs with TCP_NODELAY=1 so that the toolkit's delayed-ACK stalls do not skew timings.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class TlsFront;

// A loopback port that was free a moment ago.
quint16 freeLoopbackPort();

// Environment for DCMTK tools and peers: the caller's plus TCP_NODELAY=1.
QProcessEnvironment peerEnvironment();

// Runs a DCMTK tool with peerEnvironment(); false when it fails or outlives timeoutMs.
bool runDcmtkTool(const QString& program, const QStringList& args, QString* output = nullptr,
                  int timeoutMs = 120000);

struct HttpReply {
    int status = 0; // 0: no answer
    QByteArray contentType;
    QByteArray body;
};

// What an Orthanc peer serves beyond DIMSE and its REST interface.
struct OrthancOptions {
    bool dicomWeb = false; // the DICOMweb plugin, under OrthancPeer::dicomWebRoot()
    QString user;          // with a password: HTTP Basic authentication on, this one user known
    QString password;
    bool tls = false;      // DICOMweb over HTTPS too, with a self-signed certificate made for this run
    // DICOM over TLS on the DICOM port (and to modalities with Modality::tls) when set: Orthanc's
    // certificate and key, the CA (or certificates) it trusts, whether callers must show one.
    QString dicomTlsCertificate;
    QString dicomTlsKey;
    QString dicomTlsTrusted;
    bool dicomTlsClientCertificateRequired = true;
    // Transfer syntaxes the DICOM port accepts; empty: Orthanc's default (every one it knows).
    QStringList acceptedTransferSyntaxes;
};

class OrthancPeer {
public:
    struct Modality {
        QString name;
        QString aeTitle;
        quint16 port = 0;
        bool tls = false; // Orthanc connects to it over TLS
    };

    using Options = OrthancOptions;

    OrthancPeer();
    ~OrthancPeer();
    OrthancPeer(const OrthancPeer&) = delete;
    OrthancPeer& operator=(const OrthancPeer&) = delete;

    // Writes a configuration with its own storage, DICOM and HTTP ports and the given C-MOVE
    // destinations, starts Orthanc and waits (bounded) until GET /system answers.
    bool start(const QList<Modality>& modalities, QString* error, const Options& options = {});
    void stop();

    QString aeTitle() const { return QStringLiteral("ORTHANC"); }
    quint16 dicomPort() const { return m_dicomPort; }
    quint16 httpPort() const { return m_httpPort; }
    QString dicomWebRoot() const { return QStringLiteral("/dicom-web"); }
    // The DICOMweb services' base address as a client reaches them (https with Options::tls).
    QString dicomWebUrl() const;
    // Hex SHA-256 of the HTTPS certificate; empty without TLS.
    QString certificateSha256() const { return m_certificateSha256; }
    QString logFile() const;

    // Sends the peer's own credentials when it has any, unless authorization says otherwise
    // ("-": none; anything else: the header's value as given).
    HttpReply http(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray(),
                   int timeoutMs = 30000, const QByteArray& authorization = QByteArray()) const;

    // Loads every DICOM file under folder by C-STORE (storescu).
    bool storeFolder(const QString& folder, QString* error) const;
    // SOP Instance UIDs Orthanc holds for a study (or one of its series), sorted.
    QStringList sopInstanceUids(const QString& studyUid, const QString& seriesUid = QString()) const;
    // Removes every patient.
    bool clear() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_dicomPort = 0;
    quint16 m_httpPort = 0;
    QByteArray m_authorization; // the Basic credentials of Options, when set
    std::unique_ptr<TlsFront> m_tlsFront; // with Options::tls
    QString m_certificateSha256;
    Options m_options;
};

class StoreScpPeer {
public:
    StoreScpPeer();
    ~StoreScpPeer();
    StoreScpPeer(const StoreScpPeer&) = delete;
    StoreScpPeer& operator=(const StoreScpPeer&) = delete;

    // Starts storescp writing into outputDir. With ctStorageOnly it accepts nothing but CT Image
    // Storage (no Verification), through an association profile of its own; explicitLittleOnly
    // narrows that profile to Explicit VR Little Endian. extraArgs go before the port (TLS options).
    bool start(const QString& outputDir, const QString& aeTitle, QString* error, bool ctStorageOnly = false,
               bool explicitLittleOnly = false, const QStringList& extraArgs = {});
    void stop();
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

} // namespace testsupport
