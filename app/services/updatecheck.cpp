/*
 * Turns the raw bytes of a version feed and the running version into a Verdict, with no network
 * access or stored state. evaluateFeed refuses an oversized body, then a version that
 * isPlainVersion rejects, then asks isNewer, and it picks a download page just for a newer
 * version. An early return leaves the fields not yet reached at their defaults.
 */
#include "updatecheck.h"
#include "vendorsite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace updatecheck {

bool isPlainVersion(const QString& version)
{
    // One to eight parts of at most nine digits, so a part fits the qlonglong that isNewer reads:
    // "1.2" passes, "1..2" and "v1.2" do not.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}(?:\\.[0-9]{1,9}){0,7}$"));
    return re.match(version).hasMatch();
}

bool isNewer(const QString& feedVersion, const QString& currentVersion)
{
    const QStringList a = feedVersion.split(QLatin1Char('.'));
    const QStringList b = currentVersion.split(QLatin1Char('.'));
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        // Numbers, not text, decide: "1.10" is newer than "1.9", and "1.2" equals "1.2.0".
        const qlonglong x = i < a.size() ? a.at(i).toLongLong() : 0; // no number reads as 0
        const qlonglong y = i < b.size() ? b.at(i).toLongLong() : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

Verdict evaluateFeed(const QByteArray& body, const QString& currentVersion, const QUrl& siteMainPage)
{
    Verdict verdict;
    if (body.size() > kMaxFeedBytes)
        return verdict;
    // Broken JSON gives a null document and so an empty object; its version is then empty and the
    // verdict stays Unusable.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QString version = object.value(QLatin1String("version")).toString().trimmed();
    // The version ends up in texts and file names: digits and dots only.
    if (!isPlainVersion(version))
        return verdict;
    verdict.version = version;
    verdict.notes = object.value(QLatin1String("notes")).toString();
    if (!isNewer(version, currentVersion)) {
        verdict.outcome = Outcome::NotNewer;
        return verdict;
    }
    verdict.outcome = Outcome::Newer;
    const QString urlText = object.value(QLatin1String("url")).toString().trimmed();
    const QUrl url(urlText, QUrl::StrictMode);
    const bool installer = urlText.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
    verdict.downloadPage = (!installer && vendorsite::isSafeBrowserUrl(url)) ? url : siteMainPage;
    return verdict;
}

} // namespace updatecheck
