#pragma once

#include "pacs/Config.h"

class QSettings;

namespace pacs {

// Settings group "pacs" of the application's settings store. Missing keys give the defaults;
// write errors of the store are not reported. Ports outside 1..65535 are refused both ways: a
// stored one loads as the default (11112, or 104 for a node), and a record holding one is not
// saved at all (the overload with an error text says why; the other logs it).
Config loadConfig();
void saveConfig(const Config& config);
bool saveConfig(const Config& config, QString* error);

// A TLS port's keys "<prefix>Port", "<prefix>Certificate", "<prefix>PrivateKey" and
// "<prefix>ClientCa" in the current group of s (prefix "listenerTls", "tls" ...); missing keys give a port that is off. Paths
// only: no password is ever written.
TlsService loadTlsService(const QSettings& s, const QString& prefix);
void saveTlsService(QSettings& s, const QString& prefix, const TlsService& service);

} // namespace pacs
