#pragma once
// The hosting settings, group "remoteAccess". The token is a secret kept by remotesecrets (the
// desktop keyring, or a file only the user can read), never in the settings file; a plain value
// found there is moved on first read.
// The access key, which every end-to-end key comes from, is this workstation's own: made here,
// kept by remotesecrets too, never sent to the relay or its server.

#include <QString>

class RemoteAccessServer;

namespace remotesettings {

struct Hosting {
    bool enabled = false;
    QString host;
    int port = 0;
    QString token;
    QString accessKey; // 43 base64url characters
    QString certFingerprint;
    QString hostId;
    // The access key was made anew on this load (a set-up from before access keys): the codes
    // handed out earlier no longer work. Stays true until a code has been copied.
    bool newCodeNeeded = false;
};

// Name of the access key in the secret store.
inline const QString kAccessKeySecret = QStringLiteral("remote-access-key");

Hosting load();
// What a successful relay installation leaves: host, port, token and fingerprint; every set-up
// also gets a new access key.
bool saveConnection(const QString& host, int port, const QString& token, const QString& certFingerprint);
void setEnabled(bool enabled);
void setHostId(const QString& hostId);
// A connection code with the current access key has been handed out.
void markCodeCopied();
// The whole group, the stored token and the access key.
void remove();
// Complete enough for hosting to start.
bool canHost(const Hosting& h);
// Starts hosting when the saved settings ask for it and are complete.
void startFromSettings(RemoteAccessServer* server);

// Where the token lives while there is no keyring.
QString tokenFilePath();

} // namespace remotesettings
