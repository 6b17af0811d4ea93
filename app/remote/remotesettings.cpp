/*
 * Keeps the hosting settings in two places: plain values in one group of the settings store, the
 * token and the access key through remotesecrets. load joins both into one Hosting and on the way
 * moves a plain token out and replaces an unusable access key, so reading can also write.
 * saveConnection, setEnabled and setHostId each write their own share, and startFromSettings
 * chains load, canHost and the server's start.
 */
#include "remote/remotesettings.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesecrets.h"
#include "remote/tunnelcrypto.h"

#include "db/SettingsStore.h"

#include <QSettings>

namespace remotesettings {

namespace {
const QString kGroup = QStringLiteral("remoteAccess");
const QString kTokenName = QStringLiteral("remote-access-token");
const QString kNewCodeNeeded = QStringLiteral("newCodeNeeded");
} // namespace

QString tokenFilePath()
{
    return remotesecrets::path(kTokenName);
}

Hosting load()
{
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(kGroup);
    Hosting h;
    h.enabled = s->value(QStringLiteral("hostingEnabled"), false).toBool();
    h.host = s->value(QStringLiteral("host")).toString();
    h.port = s->value(QStringLiteral("port"), 0).toInt();
    h.certFingerprint = s->value(QStringLiteral("certFingerprint")).toString();
    h.hostId = s->value(QStringLiteral("hostId")).toString().trimmed();
    const QString plain = s->value(QStringLiteral("token")).toString();
    // The plain token is deleted only after the secret store has accepted it; in the other order a
    // failed write would lose it.
    if (!plain.isEmpty() && remotesecrets::write(kTokenName, plain)) {
        s->remove(QStringLiteral("token"));
        s->sync();
    }
    h.token = remotesecrets::read(kTokenName);
    if (h.token.isEmpty())
        h.token = plain; // could not be moved: still usable, moved at the next chance
    h.accessKey = remotesecrets::read(kAccessKeySecret);
    // Without a saved host there is nothing to repair, so no key is made here before the first
    // set-up.
    if (tunnelcrypto::accessKeyBytes(h.accessKey).isEmpty() && !h.host.isEmpty()) {
        // Set up before access keys existed (or the stored one is damaged): a new key, and the
        // old codes stop working, which the hosting window says until a new code is copied.
        const QString made = tunnelcrypto::newAccessKey();
        // A key that could not be stored is dropped, since the next load could not read it back.
        // With the key empty canHost refuses, and the next load tries again.
        h.accessKey = !made.isEmpty() && remotesecrets::write(kAccessKeySecret, made) ? made : QString();
        if (!h.accessKey.isEmpty()) {
            s->setValue(kNewCodeNeeded, true);
            s->sync();
        }
    }
    h.newCodeNeeded = s->value(kNewCodeNeeded, false).toBool();
    return h;
}

bool saveConnection(const QString& host, int port, const QString& token, const QString& certFingerprint)
{
    // Both secrets go first, so a failed write returns before host, port or fingerprint change.
    // hostingEnabled and hostId are left as they were.
    if (!remotesecrets::write(kTokenName, token))
        return false;
    const QString accessKey = tunnelcrypto::newAccessKey();
    if (accessKey.isEmpty() || !remotesecrets::write(kAccessKeySecret, accessKey))
        return false;
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(kGroup);
    s->remove(kNewCodeNeeded); // the set-up's own message tells where the new code is
    s->setValue(QStringLiteral("host"), host);
    s->setValue(QStringLiteral("port"), port);
    s->setValue(QStringLiteral("certFingerprint"), certFingerprint);
    s->remove(QStringLiteral("token"));
    return true;
}

void setEnabled(bool enabled)
{
    db::SettingsStore::current().setValue(kGroup + QStringLiteral("/hostingEnabled"), enabled);
}

void setHostId(const QString& hostId)
{
    db::SettingsStore::current().setValue(kGroup + QStringLiteral("/hostId"), hostId.trimmed());
}

void markCodeCopied()
{
    db::SettingsStore::current().remove(kGroup + QLatin1Char('/') + kNewCodeNeeded);
}

void remove()
{
    db::SettingsStore::current().remove(kGroup);
    remotesecrets::remove(kTokenName);
    remotesecrets::remove(kAccessKeySecret);
}

bool canHost(const Hosting& h)
{
    return !h.host.isEmpty() && !h.token.isEmpty() && !h.certFingerprint.isEmpty() && h.port > 0
           && !tunnelcrypto::accessKeyBytes(h.accessKey).isEmpty();
}

void startFromSettings(RemoteAccessServer* server)
{
    const Hosting h = load();
    if (server && h.enabled && canHost(h))
        server->start(h.host, h.port, h.token, h.accessKey, h.certFingerprint, h.hostId);
}

} // namespace remotesettings
