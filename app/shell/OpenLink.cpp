/*
 * Turns the text of a link into an open request or nothing. Scheme and host part are checked
 * first, the query items then fill the request, and isValidOpenRequest judges all fields together
 * before canonicalHost rewrites the server address.
 */
#include "shell/OpenLink.h"

#include "shell/OpenRequestRules.h"

#include <QUrl>
#include <QUrlQuery>

namespace kavrilon {

namespace {

// First occurrence of an item, fully decoded; empty when missing.
QString firstItem(const QList<QPair<QString, QString>>& items, const QString& name)
{
    for (const auto& item : items) {
        if (item.first == name)
            return item.second;
    }
    return QString();
}

} // namespace

std::optional<pacs::OpenStudyRequest> parseOpenLink(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    if (url.scheme().compare(QLatin1String("kavrilon"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (url.host(QUrl::FullyDecoded).compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return std::nullopt;

    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    pacs::OpenStudyRequest request;
    request.studyInstanceUid = firstItem(items, QStringLiteral("study"));
    request.host = firstItem(items, QStringLiteral("host"));
    request.aeTitle = firstItem(items, QStringLiteral("aet"));
    request.nodeName = firstItem(items, QStringLiteral("node"));
    const QString portText = firstItem(items, QStringLiteral("port"));
    // Without a port item the request keeps its default, which a node link needs to pass
    // validation. Parsing in 64 bits keeps 4294967400 whole, so it is refused by range instead of
    // wrapping to 104 in the cast.
    if (!portText.isEmpty()) {
        bool ok = false;
        const qint64 port = portText.toLongLong(&ok, 10);
        // A port we cannot use makes the whole link suspect: it is dropped, not guessed at.
        if (!ok || !isValidPort(port))
            return std::nullopt;
        request.port = int(port);
    }
    if (request.studyInstanceUid.isEmpty() || !isValidOpenRequest(request))
        return std::nullopt;
    request.host = canonicalHost(request.host);
    return request;
}

} // namespace kavrilon
