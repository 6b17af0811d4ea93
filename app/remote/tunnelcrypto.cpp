/*
 * Wraps libcrypto for the tunnel: derives keys, seals and opens frames, makes and checks access
 * keys, and agrees on a shared secret between two sides. For an agreement each side calls
 * newEphemeralKey, passes on the result of publicKey and gives the other's to agree. No state is
 * kept between calls, and OpenSSL objects sit in owning pointers, so the many early returns
 * release them. Callers have to check for an empty result before using it as a key or frame.
 */
#include "remote/tunnelcrypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <memory>

namespace tunnelcrypto {

namespace {
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}
// Going through data() detaches a shared array first, so writing through this pointer cannot
// change another QByteArray's contents.
unsigned char* bytes(QByteArray& a)
{
    return reinterpret_cast<unsigned char*>(a.data());
}
} // namespace

// Runs extract and expand in one derivation. An empty salt or info is simply not set, while an
// empty secret is refused. SHA-256 limits the output to 255 blocks of 32 bytes, so a length above
// 8160 fails and gives an empty result.
QByteArray hkdf(const QByteArray& secret, const QByteArray& salt, const QByteArray& info, int length)
{
    if (length <= 0 || secret.isEmpty())
        return {};
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0)
        return {};
    if (!salt.isEmpty() && EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), salt.size()) <= 0)
        return {};
    if (EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(secret), secret.size()) <= 0)
        return {};
    if (!info.isEmpty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), info.size()) <= 0)
        return {};
    QByteArray out(length, '\0');
    size_t outLen = size_t(length);
    if (EVP_PKEY_derive(ctx.get(), bytes(out), &outLen) <= 0 || outLen != size_t(length))
        return {};
    return out;
}

// A size of zero or less gives the same empty result as a failing random source.
QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    if (size <= 0 || RAND_bytes(bytes(out), size) != 1)
        return {};
    return out;
}

// The caller supplies the nonce and must not use one twice with the same key, since GCM then loses
// both its secrecy and its protection against forgery. A plaintext of 100 bytes gives a frame of
// 128: nonce in bytes 0 to 11, ciphertext in 12 to 111, tag in 112 to 127.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext)
{
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Set up in stages: the cipher first, then the nonce length, and only then key and nonce,
    // because the length has to be known before the nonce is read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        return {};
    QByteArray frame(kNonceSize + plaintext.size() + kTagSize, Qt::Uninitialized);
    memcpy(frame.data(), nonce.constData(), kNonceSize);
    unsigned char* out = bytes(frame) + kNonceSize;
    int len = 0;
    // An empty plaintext is valid: the frame is then just nonce and tag, 28 bytes, and the tag
    // still proves the key.
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), out, &len, bytes(plaintext), plaintext.size()) != 1 || len != plaintext.size())
            return {};
    }
    // GCM adds no bytes here, but the tag can be fetched only after this step.
    int finalLen = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out + len, &finalLen) != 1)
        return {};
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) != 1)
        return {};
    return frame;
}

// Reverses seal: a frame of 128 bytes leaves n = 100. The caller's plaintext is assigned only
// after the tag has verified, so on false it keeps its earlier contents.
bool open(const QByteArray& key, const QByteArray& frame, QByteArray& plaintext)
{
    if (key.size() != kKeySize || frame.size() < kOverhead)
        return false;
    const int n = frame.size() - kOverhead;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(frame)) != 1)
        return false;
    QByteArray out(n, Qt::Uninitialized);
    int len = 0;
    if (n > 0 && (EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(frame) + kNonceSize, n) != 1 || len != n))
        return false;
    // A copy, because the control call takes a pointer to writable memory and frame is const.
    QByteArray tag = frame.right(kTagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return false;
    int finalLen = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &finalLen) != 1)
        return false;
    plaintext = out;
    return true;
}

void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters, the last one only
// partly used. The raw bytes are wiped once the text exists.
QString newAccessKey()
{
    QByteArray raw = randomBytes(kKeySize);
    if (raw.isEmpty())
        return {};
    const QString text = QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    wipe(raw);
    return text;
}

QByteArray accessKeyBytes(const QString& text)
{
    if (text.size() != kAccessKeyChars)
        return {};
    // Checked on the UTF-16 text, because toLatin1 replaces characters outside Latin-1 and the
    // decoder would no longer see what was really there.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '_';
        if (!ok)
            return {};
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kKeySize)
        return {};
    return decoded.decoded;
}

void PkeyFree::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key); // clears the private key before releasing it
}

EphemeralKey newEphemeralKey()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        return {};
    // Takes ownership of the raw pointer, so the pair is freed with the returned object.
    return EphemeralKey(key);
}

QByteArray publicKey(const EphemeralKey& key)
{
    if (!key)
        return {};
    QByteArray out(kPublicKeySize, '\0');
    // Goes in as the room available and comes back as the bytes written, which is why it is
    // compared afterwards.
    size_t len = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), bytes(out), &len) != 1 || len != size_t(kPublicKeySize))
        return {};
    return out;
}

QByteArray agree(const EphemeralKey& own, const QByteArray& peerPublic)
{
    if (!own || peerPublic.size() != kPublicKeySize)
        return {};
    EphemeralKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), peerPublic.size()));
    if (!peer)
        return {};
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0)
        return {};
    QByteArray shared(kKeySize, '\0');
    size_t len = size_t(shared.size());
    if (EVP_PKEY_derive(ctx.get(), bytes(shared), &len) <= 0 || len != size_t(kKeySize)) {
        wipe(shared);
        return {};
    }
    // Compared without an early exit: how soon it stops would tell which byte differs.
    unsigned char any = 0;
    // The OR of all bytes stays 0 only if each of the 32 is zero; one byte of 0x40 anywhere is
    // enough to keep the result.
    for (const char b : shared)
        any |= static_cast<unsigned char>(b);
    if (any == 0)
        return {};
    return shared;
}

} // namespace tunnelcrypto
