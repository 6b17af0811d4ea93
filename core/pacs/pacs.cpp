/*
 * Loads and saves the PACS settings under the "pacs" group of the settings store: the local port
 * and AE titles, the listener's TLS settings and the list of server nodes. The file-local helpers
 * use relative keys, so loadConfig and saveConfig must first enter the group and, for a node,
 * select its array row. Loading is lenient and replaces unusable values with defaults, while
 * saving checks the ports before the store is opened. A node row holds either DICOMweb or TLS keys
 * depending on its kind, and saving removes those of the other kind.
 */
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
    // An absent key is the normal first-run case and returns the default without a warning; only a
    // value that is present but unusable gets logged.
    const QVariant value = s.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // Read as 64 bits so that the range check sees the number before it is narrowed to int. A
    // stored 70000 or "abc" ends in the warning below, and 65535 is still accepted.
    const qlonglong port = value.toLongLong(&ok);
    if (ok && port >= 1 && port <= 65535)
        return int(port);
    // The group and key tell the user which entry to correct, for example (pacs/localPort), since
    // several ports are read through this function.
    qCWarning(lcSettings).noquote() << QStringLiteral("Неверный порт %1: допустимы значения от 1 до 65535")
                                           .arg(value.toString())
                                    << QStringLiteral("(%1/%2)").arg(s.group(), key);
    return fallback;
}

// Must list every key that writeWebNode writes: one left out here would survive in a row that
// turns into a DIMSE node.
const char* const kWebKeys[] = {"webBaseUrl", "webQidoPath", "webWadoPath", "webStowPath", "webAuth", "webUser",
                                "webSecretId", "webPinnedSha256", "webConnectTimeout", "webStallTimeout"};

// A time limit outside 1 s..1 h is a slip: the default takes its place.
int storedSeconds(const QSettings& s, const QString& key, int fallback)
{
    bool ok = false;
    // Unlike storedPort, this falls back without a warning. 0, 3601 and text that is not a number
    // all give the fallback, while 1 and 3600 are kept.
    const int v = s.value(key, fallback).toInt(&ok);
    return ok && v >= 1 && v <= 3600 ? v : fallback;
}

void readWebNode(const QSettings& s, WebNode* web)
{
    // Trimming turns an address of blanks into an empty one, and loadConfig then drops the entry.
    web->baseUrl = s.value(QStringLiteral("webBaseUrl")).toString().trimmed();
    web->qidoPath = s.value(QStringLiteral("webQidoPath")).toString().trimmed();
    web->wadoPath = s.value(QStringLiteral("webWadoPath")).toString().trimmed();
    web->stowPath = s.value(QStringLiteral("webStowPath")).toString().trimmed();
    const int auth = s.value(QStringLiteral("webAuth"), 0).toInt();
    // Only the known schemes pass; any other stored number, or text that converts to 0, becomes
    // None.
    web->auth = auth == WebNode::Basic || auth == WebNode::Bearer ? auth : WebNode::None;
    web->user = s.value(QStringLiteral("webUser")).toString();
    web->secretId = s.value(QStringLiteral("webSecretId")).toString();
    web->pinnedSha256 = s.value(QStringLiteral("webPinnedSha256")).toString().trimmed();
    // A default-constructed WebNode supplies the fallback, so the default limits are defined in
    // one place, the type itself.
    web->connectTimeoutSeconds = storedSeconds(s, QStringLiteral("webConnectTimeout"), WebNode().connectTimeoutSeconds);
    web->stallTimeoutSeconds = storedSeconds(s, QStringLiteral("webStallTimeout"), WebNode().stallTimeoutSeconds);
}

// Values go out as they are; trimming and the limits on the timeouts are applied by readWebNode on
// the next load.
void writeWebNode(QSettings& s, const WebNode& web)
{
    s.setValue(QStringLiteral("webBaseUrl"), web.baseUrl);
    s.setValue(QStringLiteral("webQidoPath"), web.qidoPath);
    s.setValue(QStringLiteral("webWadoPath"), web.wadoPath);
    s.setValue(QStringLiteral("webStowPath"), web.stowPath);
    s.setValue(QStringLiteral("webAuth"), web.auth);
    s.setValue(QStringLiteral("webUser"), web.user);
    s.setValue(QStringLiteral("webSecretId"), web.secretId);
    s.setValue(QStringLiteral("webPinnedSha256"), web.pinnedSha256);
    s.setValue(QStringLiteral("webConnectTimeout"), web.connectTimeoutSeconds);
    s.setValue(QStringLiteral("webStallTimeout"), web.stallTimeoutSeconds);
}

// A row that was a DICOMweb node before keeps none of its keys.
void removeWebNode(QSettings& s)
{
    for (const char* key : kWebKeys)
        s.remove(QLatin1String(key));
}

// TLS keys of a DIMSE node. Missing keys (settings written before TLS existed) load as plain.
void readTlsNode(const QSettings& s, TlsNode* tls)
{
    tls->enabled = s.value(QStringLiteral("tls"), false).toBool();
    tls->trustedCertificate = s.value(QStringLiteral("tlsTrustedCertificate")).toString();
    tls->certificate = s.value(QStringLiteral("tlsCertificate")).toString();
    tls->privateKey = s.value(QStringLiteral("tlsPrivateKey")).toString();
}

void writeTlsNode(QSettings& s, const TlsNode& tls)
{
    s.setValue(QStringLiteral("tls"), tls.enabled);
    s.setValue(QStringLiteral("tlsTrustedCertificate"), tls.trustedCertificate);
    s.setValue(QStringLiteral("tlsCertificate"), tls.certificate);
    s.setValue(QStringLiteral("tlsPrivateKey"), tls.privateKey);
}

// Has to match the keys in writeTlsNode, for the same reason as kWebKeys.
const char* const kTlsKeys[] = {"tls", "tlsTrustedCertificate", "tlsCertificate", "tlsPrivateKey"};

void removeTlsNode(QSettings& s)
{
    for (const char* key : kTlsKeys)
        s.remove(QLatin1String(key));
}

} // namespace

// The prefix is joined directly to each key name, so "listenerTls" reads "listenerTlsPort",
// "listenerTlsCertificate" and so on. saveTlsService must build the same names.
TlsService loadTlsService(const QSettings& s, const QString& prefix)
{
    TlsService t;
    const QVariant port = s.value(prefix + QStringLiteral("Port"));
    bool ok = false;
    const int value = port.toInt(&ok);
    // Here 0 is a legitimate stored value, so storedPort cannot be used. A missing, non-numeric or
    // out-of-range port also becomes 0, without a warning.
    t.port = port.isValid() && ok && (value == 0 || isValidPort(value)) ? value : 0;
    t.certificate = s.value(prefix + QStringLiteral("Certificate")).toString();
    t.privateKey = s.value(prefix + QStringLiteral("PrivateKey")).toString();
    t.clientCa = s.value(prefix + QStringLiteral("ClientCa")).toString();
    return t;
}

void saveTlsService(QSettings& s, const QString& prefix, const TlsService& t)
{
    s.setValue(prefix + QStringLiteral("Port"), t.port);
    s.setValue(prefix + QStringLiteral("Certificate"), t.certificate);
    s.setValue(prefix + QStringLiteral("PrivateKey"), t.privateKey);
    s.setValue(prefix + QStringLiteral("ClientCa"), t.clientCa);
}

// A DIMSE node reads like "pacs1:104 (STORE)"; a DICOMweb node is identified by its base URL
// alone.
QString ServerEntry::addressText() const
{
    if (isDicomWeb())
        return web.baseUrl;
    return QStringLiteral("%1:%2 (%3)").arg(host).arg(port).arg(aeTitle);
}

// A description of only blanks counts as none, and the address text stands in for it.
QString ServerEntry::displayName() const
{
    if (!description.trimmed().isEmpty())
        return description.trimmed();
    return addressText();
}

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
    config.listenerTls = loadTlsService(*s, QStringLiteral("listenerTls"));
    config.priorsMatchNameAndBirthDate = s->value(QStringLiteral("priorsMatchNameAndBirthDate"), false).toBool();
    const int count = db::settingsarrays::beginReadArray(*s, QStringLiteral("servers"), db::settingsarrays::kMaxPacsServers);
    for (int i = 0; i < count; ++i) {
        s->setArrayIndex(i);
        ServerEntry e;
        e.host = s->value(QStringLiteral("host")).toString();
        e.port = storedPort(*s, QStringLiteral("port"), 104);
        e.aeTitle = s->value(QStringLiteral("aeTitle")).toString();
        e.description = s->value(QStringLiteral("description")).toString();
        // Anything other than 1 is read as mode 0, and saveConfig narrows the value the same way.
        e.retrieveMode = s->value(QStringLiteral("retrieveMode"), 0).toInt() == 1 ? 1 : 0;
        e.kind = s->value(QStringLiteral("kind"), 0).toInt() == 1 ? ServerEntry::DicomWeb : ServerEntry::Dimse;
        // Rows without this key take part in the search for priors.
        e.searchPriors = s->value(QStringLiteral("searchPriors"), true).toBool();
        // The kind must already be set, as it decides which keys are read. The other half of the
        // entry keeps its default values.
        if (e.isDicomWeb())
            readWebNode(*s, &e.web);
        else
            readTlsNode(*s, &e.tls);
        // An entry without an address is a leftover of an unfinished edit; blanks still count.
        if (e.isDicomWeb() ? !e.web.baseUrl.isEmpty() : !e.host.isEmpty())
            config.servers.append(e);
    }
    // Array and group are closed in the reverse order of opening, as QSettings requires.
    s->endArray();
    s->endGroup();
    return config;
}

// For callers that do not handle a refusal: the reason goes to the log and the store stays as it
// was.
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
    // The TLS port is checked only when the service is enabled, so a port of 0 for an unused one
    // does not block saving.
    if (valid && config.listenerTls.enabled() && !isValidPort(config.listenerTls.port)) {
        valid = false;
        bad = config.listenerTls.port;
    }
    // Once valid is false no later port is looked at, so the message names the first bad one. With
    // a good local port and node ports 104, 0 and 70000, it reports 0.
    for (const ServerEntry& e : config.servers) {
        // A DICOMweb node's port is in its URL.
        if (valid && !e.isDicomWeb() && !isValidPort(e.port)) {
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
    saveTlsService(*s, QStringLiteral("listenerTls"), config.listenerTls);
    s->setValue(QStringLiteral("priorsMatchNameAndBirthDate"), config.priorsMatchNameAndBirthDate);
    // No size is given, so QSettings derives it from the highest index written.
    s->beginWriteArray(QStringLiteral("servers"));
    for (int i = 0; i < config.servers.size(); ++i) {
        const ServerEntry& e = config.servers.at(i);
        s->setArrayIndex(i);
        s->setValue(QStringLiteral("host"), e.host);
        s->setValue(QStringLiteral("port"), e.port);
        s->setValue(QStringLiteral("aeTitle"), e.aeTitle);
        s->setValue(QStringLiteral("description"), e.description);
        s->setValue(QStringLiteral("retrieveMode"), e.retrieveMode == 1 ? 1 : 0);
        s->setValue(QStringLiteral("kind"), e.isDicomWeb() ? 1 : 0);
        s->setValue(QStringLiteral("searchPriors"), e.searchPriors);
        // Rows are reused by position and setValue only overwrites, so after reordering or a
        // change of kind the row may still hold the other kind's keys. Removing them keeps things
        // like an old user name or key path from lingering in the store.
        if (e.isDicomWeb()) {
            writeWebNode(*s, e.web);
            removeTlsNode(*s);
        } else {
            removeWebNode(*s);
            writeTlsNode(*s, e.tls);
        }
    }
    s->endArray();
    s->endGroup();
    return true;
}

} // namespace pacs
