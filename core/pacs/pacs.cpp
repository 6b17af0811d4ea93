#include "pacs/pacs.h"

#include "db/settingsarrays.h"

#include "db/SettingsStore.h"

#include <QLoggingCategory>
#include <QSettings>

namespace pacs {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "quarnelwick.pacs.settings")

// A stored port outside 1..65535 (or not a number) is refused: the default takes its place and
// the stored value stays untouched in the store.
int storedPort(const QSettings& s, const QString& key, int fallback)
{
    const QVariant value = s.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const qlonglong port = value.toLongLong(&ok);
    if (ok && port >= 1 && port <= 65535)
        return int(port);
    qCWarning(lcSettings).noquote() << QStringLiteral("Неверный порт %1: допустимы значения от 1 до 65535")
                                           .arg(value.toString())
                                    << QStringLiteral("(%1/%2)").arg(s.group(), key);
    return fallback;
}

} // namespace

QString portError(int port)
{
    return QStringLiteral("Неверный порт %1: допустимы значения от 1 до 65535").arg(port);
}


Config loadConfig()
{
    Config config;
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacs"));
    config.localPort = storedPort(*s, QStringLiteral("localPort"), 11112);
    config.localAeTitle = s->value(QStringLiteral("localAeTitle"), QStringLiteral("QUARNELWICK")).toString();
    config.moveDestinationAeTitle = s->value(QStringLiteral("moveDestinationAeTitle")).toString();
    const int count = db::settingsarrays::beginReadArray(*s, QStringLiteral("servers"), db::settingsarrays::kMaxPacsServers);
    for (int i = 0; i < count; ++i) {
        s->setArrayIndex(i);
        ServerEntry e;
        e.host = s->value(QStringLiteral("host")).toString();
        e.port = storedPort(*s, QStringLiteral("port"), 104);
        e.aeTitle = s->value(QStringLiteral("aeTitle")).toString();
        e.description = s->value(QStringLiteral("description")).toString();
        e.retrieveMode = s->value(QStringLiteral("retrieveMode"), 0).toInt() == 1 ? 1 : 0;
        // An entry without a host is a leftover of an unfinished edit; blanks still count.
        if (!e.host.isEmpty())
            config.servers.append(e);
    }
    s->endArray();
    s->endGroup();
    return config;
}

void saveConfig(const Config& config)
{
    QString error;
    if (!saveConfig(config, &error))
        qCWarning(lcSettings).noquote() << error;
}

bool saveConfig(const Config& config, QString* error)
{
    // All or nothing: a record with a bad port is not written at all, so that the store never
    // holds half of an edit.
    int bad = isValidPort(config.localPort) ? 0 : config.localPort;
    bool valid = isValidPort(config.localPort);
    for (const ServerEntry& e : config.servers) {
        if (valid && !isValidPort(e.port)) {
            valid = false;
            bad = e.port;
        }
    }
    if (!valid) {
        if (error)
            *error = portError(bad);
        return false;
    }
    const auto s = db::SettingsStore::current().open();
    s->beginGroup(QStringLiteral("pacs"));
    s->setValue(QStringLiteral("localPort"), config.localPort);
    s->setValue(QStringLiteral("localAeTitle"), config.localAeTitle);
    s->setValue(QStringLiteral("moveDestinationAeTitle"), config.moveDestinationAeTitle);
    s->beginWriteArray(QStringLiteral("servers"));
    for (int i = 0; i < config.servers.size(); ++i) {
        const ServerEntry& e = config.servers.at(i);
        s->setArrayIndex(i);
        s->setValue(QStringLiteral("host"), e.host);
        s->setValue(QStringLiteral("port"), e.port);
        s->setValue(QStringLiteral("aeTitle"), e.aeTitle);
        s->setValue(QStringLiteral("description"), e.description);
        s->setValue(QStringLiteral("retrieveMode"), e.retrieveMode == 1 ? 1 : 0);
    }
    s->endArray();
    s->endGroup();
    return true;
}

} // namespace pacs
