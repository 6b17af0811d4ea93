#pragma once
// Russian texts for what Qt's network layer reports in English. The English text is logged as the
// detail; the user sees only the cause. Internal to core/pacs.

#include <QNetworkReply>
#include <QSslError>
#include <QString>

namespace pacs::internal {

// The cause of a failed exchange, as the message shown to the user says it.
QString networkErrorText(QNetworkReply::NetworkError code);
// Why a server's certificate was refused.
QString sslErrorText(const QSslError& error);

} // namespace pacs::internal
