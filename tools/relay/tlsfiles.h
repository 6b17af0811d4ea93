#pragma once
// The key material the installer needs without an openssl program on the server, and the
// relay-auth value the ends show in place of the token.

#include <string>

namespace tlsfiles {

// An EC P-256 key (0600) and a self-signed certificate for it (0644), valid ten years.
bool makeCertificate(const std::string& certPath, const std::string& keyPath, std::string* error);
// SHA-256 of the certificate's DER, upper-case hex without separators.
bool fingerprint(const std::string& certPath, std::string* hex, std::string* error);
// 32 random bytes as base64url without padding.
bool makeToken(std::string* token);
// Lower-case hex of HKDF-SHA256(token, no salt, "relay-auth", 32 bytes).
bool relayAuth(const std::string& token, std::string* hex);
// The token file's first line without surrounding white space.
bool readToken(const std::string& path, std::string* token, std::string* error);

} // namespace tlsfiles
