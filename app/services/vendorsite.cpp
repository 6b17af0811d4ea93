/*
 * Reads the vendor's address from the settings on each call and checks it before handing it out.
 * fileUrl and siteHost build on siteUrl, so an unset or refused address reaches their callers as
 * an empty URL or a placeholder text. isSafeBrowserUrl judges addresses from elsewhere and makes
 * no exception for loopback.
 */
#include "vendorsite.h"

#include "db/SettingsStore.h"

#include <QHostAddress>

namespace vendorsite {

namespace {
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses IP literals and looks nothing up, so a host name gives a null address
    // and localhost is the one name accepted.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

QUrl siteUrl(QString* error)
{
    const QString text = db::SettingsStore::current().value(QLatin1String(kSiteUrlKey)).toString().trimmed();
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("адрес сайта разработчика не настроен (параметр %1).")
                         .arg(QLatin1String(kSiteUrlKey));
        return {};
    }
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool ok = url.isValid() && !url.host().isEmpty()
                    && (scheme == QLatin1String("https")
                        || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (!ok) {
        if (error)
            *error = QStringLiteral("адрес сайта разработчика \"%1\" не годится: нужен адрес https://.")
                         .arg(text);
        return {};
    }
    return url;
}

QUrl fileUrl(const QString& name, QString* error)
{
    QUrl url = siteUrl(error);
    if (url.isEmpty())
        return {};
    // The base's own path is kept: one ending in /app leads to /app/version.json, with the slash
    // added if it is missing.
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + name);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString siteHost()
{
    const QUrl url = siteUrl();
    return url.isEmpty() ? QStringLiteral("разработчика (адрес не настроен)") : url.host();
}

QString developerEmail()
{
    return db::SettingsStore::current().value(QLatin1String(kEmailKey)).toString().trimmed();
}

bool isSafeBrowserUrl(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

} // namespace vendorsite
