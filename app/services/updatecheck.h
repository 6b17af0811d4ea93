#pragma once
// Reading the vendor's version feed ("version.json"): pure functions, so that every rule about
// what the feed may make the program do is checked in one place.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace updatecheck {

// Feeds are a few hundred bytes; a larger answer is refused unread.
inline constexpr qint64 kMaxFeedBytes = 64 * 1024;

enum class Outcome {
    Unusable, // not a JSON object, no "version", or a version that is not digits and dots
    NotNewer,
    Newer,
};

struct Verdict {
    Outcome outcome = Outcome::Unusable;
    QString version; // the feed's version, only digits and dots
    QString notes;
    // What "Открыть страницу загрузки" opens: the feed's https address, or the site's main page
    // when the feed names an installer or an address that is not https.
    QUrl downloadPage;
};

// True when `version` is dot-separated decimal numbers and nothing else.
bool isPlainVersion(const QString& version);
// Compares part by part as integers; a missing, empty or non-numeric part counts as 0.
bool isNewer(const QString& feedVersion, const QString& currentVersion);
Verdict evaluateFeed(const QByteArray& body, const QString& currentVersion, const QUrl& siteMainPage);

} // namespace updatecheck
