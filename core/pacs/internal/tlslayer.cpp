#include "pacs/internal/tlslayer.h"

#include "pacs/tlskeys.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmnet/cond.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include <poll.h>
#include <fcntl.h>

#include <chrono>

namespace pacs::tlslayer {

namespace {

// What the certificate check of the handshake in hand on this thread found first. Handshakes
// run on the thread that connects or accepts, so a thread's record is its own handshake's.
struct VerifyRecord {
    int error = X509_V_OK;
    QString subject;
    QString expectedName;      // the node's host, on a name mismatch
    QStringList presentedNames; // the names the certificate was issued for, on a name mismatch
    bool certificateRequested = false; // the server asked for a certificate we do not have
    int fatalAlert = -1;               // the first fatal alert sent or received
    bool alertFromPeer = false;        // fatalAlert came from the peer
};
thread_local VerifyRecord lastVerify;

// The names a certificate is issued for: its subjectAltName DNS names and addresses, or its
// common name when it has no subjectAltName.
QStringList certificateNames(X509* cert)
{
    QStringList names;
    if (auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
            if (name->type == GEN_DNS) {
                const ASN1_STRING* dns = name->d.dNSName;
                names << QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                             ASN1_STRING_length(dns));
            } else if (name->type == GEN_IPADD) {
                const ASN1_OCTET_STRING* ip = name->d.iPAddress;
                const auto* bytes = ASN1_STRING_get0_data(ip);
                QHostAddress address;
                if (ASN1_STRING_length(ip) == 4)
                    address.setAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8
                                       | bytes[3]);
                else if (ASN1_STRING_length(ip) == 16)
                    address.setAddress(bytes);
                if (!address.isNull())
                    names << address.toString();
            }
        }
        GENERAL_NAMES_free(alt);
        if (!names.isEmpty())
            return names;
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (length >= 0)
            names << QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
        OPENSSL_free(utf8);
    }
    return names;
}

// True when cert itself, not only its issuer, is among the certificates the user chose to trust:
// the node's certificate is then pinned, and whatever name it carries is the node's.
bool pinned(X509_STORE_CTX* store, X509* cert)
{
    X509_STORE* trusted = X509_STORE_CTX_get0_store(store);
    if (!trusted || !cert)
        return false;
    bool found = false;
    X509_STORE_lock(trusted);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(trusted);
    for (int i = 0; !found && i < sk_X509_OBJECT_num(objects); ++i) {
        X509* candidate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        found = candidate && X509_cmp(candidate, cert) == 0;
    }
    X509_STORE_unlock(trusted);
    return found;
}

QString expectedName(X509_STORE_CTX* store)
{
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    if (const char* host = X509_VERIFY_PARAM_get0_host(param, 0))
        return QString::fromUtf8(host);
    char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
    const QString text = QString::fromLatin1(ip);
    OPENSSL_free(ip);
    return text;
}

int recordingVerify(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return ok;
    const int error = X509_STORE_CTX_get_error(store);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const bool nameMismatch = error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH;
    if (nameMismatch && pinned(store, cert))
        return 1;
    if (lastVerify.error == X509_V_OK) {
        lastVerify.error = error;
        if (cert) {
            char name[512] = {};
            X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name) - 1);
            lastVerify.subject = QString::fromUtf8(name);
            if (nameMismatch) {
                lastVerify.expectedName = expectedName(store);
                lastVerify.presentedNames = certificateNames(cert);
            }
        }
    }
    return ok;
}

// Called when the server asks for our certificate and the node has none for us: noted, so that
// the refusal that follows can be named; the handshake goes on without one.
int noteCertificateRequest(SSL*, X509**, EVP_PKEY**)
{
    lastVerify.certificateRequested = true;
    return 0;
}

// The toolkit turns OpenSSL's errors into text before we see them; the alert that ended the
// handshake, ours or the peer's, tells why.
void noteAlert(const SSL*, int where, int value)
{
    if ((where & SSL_CB_ALERT) && (value >> 8) == SSL3_AL_FATAL && lastVerify.fatalAlert < 0) {
        lastVerify.fatalAlert = value & 0xff;
        lastVerify.alertFromPeer = (where & SSL_CB_READ) != 0;
    }
}

// The node's certificate must be issued for the host we connect to: its address against the
// certificate's IP entries, a name against its DNS entries (the common name only when it has
// none). Names go as IDNA, as certificates carry them.
bool requirePeerName(SSL_CTX* ctx, const QString& host)
{
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    QHostAddress address(host);
    if (!address.isNull()) {
        address.setScopeId(QString());
        return X509_VERIFY_PARAM_set1_ip_asc(param, address.toString().toLatin1().constData()) == 1;
    }
    QString name = host.trimmed();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QByteArray ace = QUrl::toAce(name);
    return !ace.isEmpty() && X509_VERIFY_PARAM_set1_host(param, ace.constData(), size_t(ace.size())) == 1;
}

// What a handshake failed for, in words, where the last fatal alert or OpenSSL's error queue
// tells us; empty otherwise.
QString handshakeReason(unsigned long code, bool ofServer)
{
    const int reason = ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
    if (lastVerify.fatalAlert == SSL_AD_PROTOCOL_VERSION || reason == SSL_R_UNSUPPORTED_PROTOCOL
        || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_NO_PROTOCOLS_AVAILABLE)
        return ofServer ? QStringLiteral("узел поддерживает только устаревшие версии TLS (нужна TLS 1.2 или новее)")
                        : QStringLiteral("клиент предлагает только устаревшие версии TLS (порт принимает TLS 1.2 или новее)");
    const int alert = lastVerify.fatalAlert;
    const bool certificateAlert = alert == SSL_AD_BAD_CERTIFICATE || alert == SSL_AD_UNSUPPORTED_CERTIFICATE
                                  || alert == SSL_AD_CERTIFICATE_REVOKED || alert == SSL_AD_CERTIFICATE_EXPIRED
                                  || alert == SSL_AD_CERTIFICATE_UNKNOWN || alert == SSL_AD_UNKNOWN_CA;
    if (ofServer && certificateAlert && lastVerify.alertFromPeer && lastVerify.error == X509_V_OK)
        return QStringLiteral("узел не принял наш сертификат, указанный в настройках TLS узла");
    if (!ofServer && reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
        return QStringLiteral("клиент не предъявил сертификат, а этот порт принимает только клиентов с сертификатом");
    return QString();
}

// Keys are loaded with a password we hand over, never one OpenSSL would ask for on a console.
int givenPassword(char* buf, int size, int /*rwflag*/, void* userdata)
{
    const auto* password = static_cast<const QByteArray*>(userdata);
    if (!password || password->isEmpty() || password->size() >= size)
        return 0;
    memcpy(buf, password->constData(), size_t(password->size()));
    return int(password->size());
}

QString fileError(const char* what, const QString& path)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), path);
}

QByteArray pathBytes(const QString& path)
{
    return dicom::toToolkitPath(path);
}

// Our certificate and its key. The key must be private to the user; an encrypted one needs its
// password in the session's memory.
bool loadIdentity(DcmTLSTransportLayer& layer, const QString& certificate, const QString& key, QString* error)
{
    const QString keyProblem = tlskeys::readiness(key);
    if (!keyProblem.isEmpty()) {
        *error = keyProblem;
        return false;
    }
    SSL_CTX* ctx = layer.getNativeHandle();
    QByteArray password = tlskeys::password(key);
    SSL_CTX_set_default_passwd_cb(ctx, givenPassword);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &password);
    const bool keyLoaded = layer.setPrivateKeyFile(pathBytes(key).constData(), DCF_Filetype_PEM).good();
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    password.fill('\0');
    if (!keyLoaded) {
        *error = tlskeys::isEncrypted(key)
                     ? QStringLiteral("Не удалось прочитать закрытый ключ %1: неверный пароль").arg(key)
                     : fileError("Не удалось прочитать закрытый ключ", key);
        return false;
    }
    if (layer.setCertificateFile(pathBytes(certificate).constData(), DCF_Filetype_PEM).bad()) {
        *error = fileError("Не удалось прочитать сертификат", certificate);
        return false;
    }
    if (!layer.checkPrivateKeyMatchesCertificate()) {
        *error = QStringLiteral("Закрытый ключ %1 не подходит к сертификату %2").arg(key, certificate);
        return false;
    }
    return true;
}

std::unique_ptr<DcmTLSTransportLayer> makeLayer(T_ASC_NetworkRole role, QString* error)
{
    auto layer = std::make_unique<DcmTLSTransportLayer>(role, nullptr, OFTrue);
    if (!*layer) {
        *error = QStringLiteral("Не удалось подготовить TLS");
        return nullptr;
    }
    // Non-downgrading BCP 195: TLS 1.2 or newer with its cipher suites only. The toolkit's plain
    // BCP 195 profile falls back as far as TLS 1.0, so the floor is also set on the context.
    SSL_CTX* ctx = layer->getNativeHandle();
    if (layer->setTLSProfile(TSP_Profile_BCP195_ND).bad() || layer->activateCipherSuites().bad()
        || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        *error = QStringLiteral("Не удалось включить профиль TLS BCP 195");
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(ctx, givenPassword);
    SSL_CTX_set_info_callback(ctx, noteAlert);
    return layer;
}

QString verifyReason(int code)
{
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("срок действия сертификата истёк");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("самоподписанный сертификат, которому нет доверия");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("в цепочке самоподписанный сертификат, которому нет доверия");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("сертификат выдан центром сертификации, которому нет доверия");
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QStringLiteral("подпись сертификата неверна");
    case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("сертификат отозван");
    default:
        return QStringLiteral("сертификат не прошёл проверку");
    }
}

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::unique_ptr<DcmTLSTransportLayer> clientLayer(const TlsNode& node, const QString& peerName, const QString& host,
                                                  QString* error)
{
    if (node.trustedCertificate.isEmpty()) {
        *error = QStringLiteral("Для узла «%1» не выбран сертификат центра сертификации или самого узла").arg(peerName);
        return nullptr;
    }
    auto layer = makeLayer(NET_REQUESTOR, error);
    if (!layer)
        return nullptr;
    if (layer->addTrustedCertificateFile(pathBytes(node.trustedCertificate).constData(), DCF_Filetype_PEM).bad()) {
        *error = fileError("Не удалось прочитать сертификат", node.trustedCertificate);
        return nullptr;
    }
    SSL_CTX* ctx = layer->getNativeHandle();
    if (node.certificate.isEmpty())
        SSL_CTX_set_client_cert_cb(ctx, noteCertificateRequest);
    else if (!loadIdentity(*layer, node.certificate, node.privateKey, error))
        return nullptr;
    layer->setCertificateVerification(DCV_requireCertificate);
    // A chosen certificate is a trust anchor even when it is the node's own and not a CA's: the
    // node's certificate is then pinned, and its name is not checked.
    layer->addVerificationFlags(X509_V_FLAG_PARTIAL_CHAIN);
    if (!requirePeerName(ctx, host)) {
        *error = QStringLiteral("Адрес узла «%1» нельзя проверить по сертификату: %2").arg(peerName, host);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, recordingVerify);
    return layer;
}

std::unique_ptr<DcmTLSTransportLayer> serverLayer(const TlsService& service, QString* error)
{
    if (service.certificate.isEmpty()) {
        *error = QStringLiteral("Для TLS-порта %1 не выбран сертификат").arg(service.port);
        return nullptr;
    }
    auto layer = makeLayer(NET_ACCEPTOR, error);
    if (!layer || !loadIdentity(*layer, service.certificate, service.privateKey, error))
        return nullptr;
    // Instances arrive as streams of full records: reading ahead takes several per system call.
    // Only our accepted connections, which ask SSL_has_pending before they poll, may read ahead.
    SSL_CTX_set_read_ahead(layer->getNativeHandle(), 1);
    if (service.clientCa.isEmpty()) {
        layer->setCertificateVerification(DCV_ignoreCertificate);
        return layer;
    }
    if (layer->addTrustedCertificateFile(pathBytes(service.clientCa).constData(), DCF_Filetype_PEM).bad()) {
        *error = fileError("Не удалось прочитать сертификат", service.clientCa);
        return nullptr;
    }
    layer->setCertificateVerification(DCV_requireCertificate);
    SSL_CTX_set_verify(layer->getNativeHandle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, recordingVerify);
    return layer;
}

void beginHandshake()
{
    lastVerify = VerifyRecord();
    ERR_clear_error();
}

bool certificateRefused()
{
    return lastVerify.error != X509_V_OK;
}

QString handshakeFailure(const QString& peerName, const OFCondition& cond, bool ofServer)
{
    if (!lastVerify.expectedName.isEmpty()) {
        const QString names = lastVerify.presentedNames.isEmpty()
                                  ? QStringLiteral("без имени узла")
                                  : QStringLiteral("для ") + lastVerify.presentedNames.join(QStringLiteral(", "));
        return QStringLiteral("Защищённое соединение с «%1» отклонено: сертификат узла выдан %2, а узел указан как "
                              "«%3». Укажите в настройках узла имя или адрес из сертификата либо выберите в настройках "
                              "TLS сам сертификат узла, чтобы закрепить его (OpenSSL: %4)")
            .arg(peerName, names, lastVerify.expectedName,
                 QString::fromUtf8(X509_verify_cert_error_string(lastVerify.error)));
    }
    if (lastVerify.error != X509_V_OK) {
        const QString whose = ofServer ? QStringLiteral("сертификат узла") : QStringLiteral("сертификат клиента");
        return QStringLiteral("Защищённое соединение с «%1» отклонено: %2 не прошёл проверку — %3 (OpenSSL: %4%5)")
            .arg(peerName, whose, verifyReason(lastVerify.error),
                 QString::fromUtf8(X509_verify_cert_error_string(lastVerify.error)),
                 lastVerify.subject.isEmpty() ? QString() : QStringLiteral("; ") + lastVerify.subject);
    }
    // Asked for a certificate we lack, then cut off by the server (not by a refusal of ours).
    const bool cutByServer = lastVerify.fatalAlert < 0 || lastVerify.alertFromPeer;
    if (ofServer && cutByServer
        && (lastVerify.certificateRequested || lastVerify.fatalAlert == SSL_AD_CERTIFICATE_REQUIRED))
        return QStringLiteral("Защищённое соединение с «%1» отклонено: сервер требует сертификат клиента — укажите "
                              "его в настройках узла (TLS…)")
            .arg(peerName);
    const QString reason = handshakeReason(ERR_peek_last_error(), ofServer);
    return QStringLiteral("Не удалось установить защищённое соединение с «%1»: %2")
        .arg(peerName, reason.isEmpty() ? QString::fromUtf8(cond.text()) : reason);
}

OFCondition acceptWithin(ssl_st* ssl, int socket, qint64 deadlineMs, const QString& peerAddress)
{
    beginHandshake();
    const int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    QString failure;
    for (;;) {
        const int rc = SSL_accept(ssl);
        if (rc == 1)
            break;
        const int why = SSL_get_error(ssl, rc);
        const qint64 left = deadlineMs - steadyMs();
        if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && left > 0) {
            pollfd p{socket, short(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            ::poll(&p, 1, int(qMin<qint64>(left, 1000)));
            continue;
        }
        if (left <= 0) {
            failure = QStringLiteral("Защищённое соединение с «%1» не установлено за отведённое время").arg(peerAddress);
        } else {
            char text[256] = {};
            ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
            const QString reason = handshakeReason(ERR_peek_last_error(), false);
            failure = reason.isEmpty() || certificateRefused()
                          ? handshakeFailure(peerAddress, OFCondition(OFM_dcmnet, 993, OF_error, text), false)
                          : QStringLiteral("Защищённое соединение с «%1» отклонено: %2 (OpenSSL: %3)")
                                .arg(peerAddress, reason, QString::fromUtf8(text));
        }
        break;
    }
    ::fcntl(socket, F_SETFL, flags);
    if (failure.isEmpty())
        return EC_Normal;
    return OFCondition(OFM_dcmnet, 993, OF_error, failure.toUtf8().constData());
}

} // namespace pacs::tlslayer
