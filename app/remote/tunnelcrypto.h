#pragma once
// Sealing of tunnel frames: HKDF-SHA256 key derivation, AES-256-GCM and X25519 key agreement, on
// OpenSSL's libcrypto. Pure functions; every failure is an empty result or false, nothing throws.

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st; // OpenSSL's EVP_PKEY

namespace tunnelcrypto {

constexpr int kKeySize = 32;
constexpr int kPublicKeySize = 32;
// The access key's text: 32 random bytes as base64url without padding.
constexpr int kAccessKeyChars = 43;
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

// Overwrites the bytes in place (so that a secret does not linger in freed memory) and empties
// the array; keep secrets unshared, since a shared array detaches first and only its copy is wiped.
void wipe(QByteArray& secret);

// A fresh access key's text; empty when the random source fails.
QString newAccessKey();
// The 32 bytes of an access key's text; empty unless it is exactly 43 base64url characters.
QByteArray accessKeyBytes(const QString& text);

// An X25519 key pair for one connection; freeing it wipes the private half.
struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
};
using EphemeralKey = std::unique_ptr<evp_pkey_st, PkeyFree>;
EphemeralKey newEphemeralKey();
// The 32-byte public half; empty on failure.
QByteArray publicKey(const EphemeralKey& key);
// X25519(own private, peer public); empty on failure and for an all-zero result (a peer public
// key of small order would otherwise force a secret everyone knows).
QByteArray agree(const EphemeralKey& own, const QByteArray& peerPublic);

} // namespace tunnelcrypto
