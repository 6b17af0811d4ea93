#include "remote/remotesettings.h"
#include "remote/RemoteAccessServer.h"
#include "remote/remotesecrets.h"

#include "db/SettingsStore.h"

#include <QSettings>

namespace remotesettings {

namespace {
const QString kGroup = QStringLiteral("remoteAccess");
const QString kTokenName = QStringLiteral("remote-access-token");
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
    if (!plain.isEmpty() && remotesecrets::write(kTokenName, plain)) {
        s->remove(QStringLiteral("token"));
        s->sync();
    }
    h.token = remotesecrets::read(kTokenName);
    if (h.token.isEmpty())
        h.token = plain; // could not be moved: still usable, moved at the next chance
    return h;
}

bool saveConnection(const QString& host, int port, const QString& token, const QString& certFingerprint)
{
    if (!remotesecrets::write(kTokenName, token))
        return false;
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(kGroup);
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

void remove()
{
    db::SettingsStore::current().remove(kGroup);
    remotesecrets::remove(kTokenName);
}

bool canHost(const Hosting& h)
{
    return !h.host.isEmpty() && !h.token.isEmpty() && !h.certFingerprint.isEmpty() && h.port > 0;
}

void startFromSettings(RemoteAccessServer* server)
{
    const Hosting h = load();
    if (server && h.enabled && canHost(h))
        server->start(h.host, h.port, h.token, h.certFingerprint, h.hostId);
}

} // namespace remotesettings
