#pragma once
// The vendor's web site: its address is a setting ("vendor/siteUrl"), so that nothing is sent to
// or fetched from a built-in host. Without it every request fails with a clear message.

#include <QString>
#include <QUrl>

namespace vendorsite {

inline constexpr const char* kSiteUrlKey = "vendor/siteUrl";
inline constexpr const char* kEmailKey = "vendor/email";

// The site's base address; empty with *error filled when it is unset or unsafe. Only https is
// accepted, except plain http to the loopback host (a local test or relay).
QUrl siteUrl(QString* error = nullptr);
// A file at the root of the site ("version.json", "crash-report.php"); empty with *error as above.
QUrl fileUrl(const QString& name, QString* error = nullptr);
// The host for texts that name the site; a placeholder when the site is not configured.
QString siteHost();
// The developer's mail address for reports by mail; empty when not configured.
QString developerEmail();

// True for an absolute https address with a host: the only kind the program opens in a browser
// on behalf of a remote answer.
bool isSafeBrowserUrl(const QUrl& url);

} // namespace vendorsite
