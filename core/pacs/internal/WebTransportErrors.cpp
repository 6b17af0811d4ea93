#include "pacs/internal/WebTransportErrors.h"

namespace pacs::internal {

QString networkErrorText(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("сервер не принимает соединения");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение, не передав ответ целиком");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("адрес сервера не найден");
    case QNetworkReply::TimeoutError: return QStringLiteral("сервер не ответил вовремя");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("запрос прерван");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("не удалось установить защищённое соединение");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("сеть недоступна");
    case QNetworkReply::BackgroundRequestNotAllowedError: return QStringLiteral("запрос не разрешён системой");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("сервер перенаправляет запрос");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError: return QStringLiteral("не удалось связаться через прокси-сервер");
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("прокси-сервер требует вход");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure: return QStringLiteral("ответ сервера не по протоколу HTTP");
    default: return QStringLiteral("сетевая ошибка");
    }
}

QString sslErrorText(const QSslError& error)
{
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("сертификат самоподписанный, ему нет доверия");
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("сертификат выдан неизвестным центром сертификации");
    case QSslError::CertificateNotYetValid: return QStringLiteral("срок действия сертификата ещё не начался");
    case QSslError::CertificateExpired: return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateRevoked: return QStringLiteral("сертификат отозван");
    case QSslError::HostNameMismatch: return QStringLiteral("сертификат выдан для другого адреса");
    case QSslError::NoPeerCertificate: return QStringLiteral("сервер не предъявил сертификат");
    case QSslError::CertificateBlacklisted: return QStringLiteral("сертификат в списке запрещённых");
    case QSslError::InvalidPurpose:
    case QSslError::CertificateRejected: return QStringLiteral("сертификат не предназначен для сервера");
    default: return QStringLiteral("сертификат недействителен");
    }
}

} // namespace pacs::internal
