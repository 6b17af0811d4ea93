#include "pacs/internal/tlslayer.h"

#include "pacs/tlskeys.h"
#include "dicom/dicom.h"

#include <dcmtk/dcmnet/cond.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QFileInfo>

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
};
thread_local VerifyRecord lastVerify;

int recordingVerify(int ok, X509_STORE_CTX* store)
{
    if (!ok && lastVerify.error == X509_V_OK) {
        lastVerify.error = X509_STORE_CTX_get_error(store);
        if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
            char name[512] = {};
            X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name) - 1);
            lastVerify.subject = QString::fromUtf8(name);
        }
    }
    return ok;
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
    // BCP 195: TLS 1.2 or newer with its cipher suites only.
    if (layer->setTLSProfile(TSP_Profile_BCP195).bad() || layer->activateCipherSuites().bad()) {
        *error = QStringLiteral("Не удалось включить профиль TLS BCP 195");
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(layer->getNativeHandle(), givenPassword);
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

std::unique_ptr<DcmTLSTransportLayer> clientLayer(const TlsNode& node, const QString& peerName, QString* error)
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
    if (!node.certificate.isEmpty() && !loadIdentity(*layer, node.certificate, node.privateKey, error))
        return nullptr;
    layer->setCertificateVerification(DCV_requireCertificate);
    // A chosen certificate is a trust anchor even when it is the node's own and not a CA's: the
    // node's certificate is then pinned.
    layer->addVerificationFlags(X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify(layer->getNativeHandle(), SSL_VERIFY_PEER, recordingVerify);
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
    if (lastVerify.error != X509_V_OK) {
        const QString whose = ofServer ? QStringLiteral("сертификат узла") : QStringLiteral("сертификат клиента");
        return QStringLiteral("Защищённое соединение с «%1» отклонено: %2 не прошёл проверку — %3 (OpenSSL: %4%5)")
            .arg(peerName, whose, verifyReason(lastVerify.error),
                 QString::fromUtf8(X509_verify_cert_error_string(lastVerify.error)),
                 lastVerify.subject.isEmpty() ? QString() : QStringLiteral("; ") + lastVerify.subject);
    }
    return QStringLiteral("Не удалось установить защищённое соединение с «%1»: %2")
        .arg(peerName, QString::fromUtf8(cond.text()));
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
            failure = handshakeFailure(peerAddress, OFCondition(OFM_dcmnet, 993, OF_error, text), false);
        }
        break;
    }
    ::fcntl(socket, F_SETFL, flags);
    if (failure.isEmpty())
        return EC_Normal;
    return OFCondition(OFM_dcmnet, 993, OF_error, failure.toUtf8().constData());
}

} // namespace pacs::tlslayer
