#pragma once
// The hosting settings, group "remoteAccess". The token is a secret kept by remotesecrets (the
// desktop keyring, or a file only the user can read), never in the settings file; a plain value
// found there is moved on first read.

#include <QString>

class RemoteAccessServer;

namespace remotesettings {

struct Hosting {
    bool enabled = false;
    QString host;
    int port = 0;
    QString token;
    QString certFingerprint;
    QString hostId;
};

Hosting load();
// What a successful relay installation leaves: host, port, token and fingerprint.
bool saveConnection(const QString& host, int port, const QString& token, const QString& certFingerprint);
void setEnabled(bool enabled);
void setHostId(const QString& hostId);
// The whole group and the stored token.
void remove();
// Complete enough for hosting to start.
bool canHost(const Hosting& h);
// Starts hosting when the saved settings ask for it and are complete.
void startFromSettings(RemoteAccessServer* server);

// Where the token lives while there is no keyring.
QString tokenFilePath();

} // namespace remotesettings
