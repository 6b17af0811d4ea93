#pragma once
// Sealing of tunnel frames: HKDF-SHA256 key derivation and AES-256-GCM, on OpenSSL's libcrypto.
// Pure functions; every failure is an empty result or false, nothing throws.

#include <QByteArray>
#include <QString>

namespace tunnelcrypto {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kOverhead = kNonceSize + kTagSize;

// HKDF-SHA256 (RFC 5869); empty on failure.
QByteArray hkdf(const QByteArray& secret, const QByteArray& salt, const QByteArray& info, int length);

// Fills size bytes from the system's secure random source; empty on failure.
QByteArray randomBytes(int size);

// nonce | ciphertext | tag; empty when the key or nonce has the wrong size or a cipher step fails.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext);
// False when the key is not 32 bytes, the frame is shorter than 28 bytes or the tag does not verify.
bool open(const QByteArray& key, const QByteArray& frame, QByteArray& plaintext);

} // namespace tunnelcrypto
