/*
 * Creates and reads the relay's credentials through OpenSSL: a certificate with its key, a
 * certificate's fingerprint, a token and the value derived from it. The functions keep no state of
 * their own and report success as a bool; those with an error parameter also leave a message
 * there. Such messages come from OpenSSL's error queue by way of sslError, or from errno for file
 * trouble. A token travels as text: makeToken produces it, readToken loads it from a file, and
 * relayAuth hashes its characters without decoding them.
 */
#include "tlsfiles.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tlsfiles {
namespace {

// Takes the oldest entry off this thread's OpenSSL error queue, so call it right after the failing
// step.
std::string sslError(const char* what)
{
    char text[256] = {0};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

std::string hex(const unsigned char* data, size_t size, bool upper)
{
    static const char* lowerDigits = "0123456789abcdef";
    static const char* upperDigits = "0123456789ABCDEF";
    const char* digits = upper ? upperDigits : lowerDigits;
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Opens a file for writing with the given mode from its first byte (no window where it is wider).
FILE* openPrivate(const std::string& path, mode_t mode, std::string* error)
{
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if anything, even a symbolic link, has appeared at the path since
    // the unlink. The umask can strip bits from mode here, which is why fchmod follows: umask 077
    // would turn 0644 into 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    ::fchmod(fd, mode);
    // From here on the stream owns fd, and fclose closes both.
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        *error = path + ": " + std::strerror(errno);
    }
    return f;
}

} // namespace

// The do/while(false) runs once; a break from any step leads to the shared frees at the end, which
// accept null.
bool makeCertificate(const std::string& certPath, const std::string& keyPath, std::string* error)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = false;
    do {
        if (!key || !cert) {
            *error = sslError("key");
            break;
        }
        unsigned char serial[16];
        if (RAND_bytes(serial, sizeof serial) != 1) {
            *error = sslError("random");
            break;
        }
        // With the top bit clear, the serial fits 16 bytes in DER; a first byte of 0x80 or more
        // would need a zero byte in front.
        serial[0] &= 0x7F;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ASN1_INTEGER* asn = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
        BN_free(bn);
        if (!asn) {
            *error = sslError("serial");
            break;
        }
        // The certificate takes a copy, so asn is freed here.
        X509_set_serialNumber(cert, asn);
        ASN1_INTEGER_free(asn);
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert, 2);
        // Starting an hour back lets a peer whose clock runs slightly behind accept a new
        // certificate.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        // 3650 days plus 3 for leap days, 3653 in all.
        X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600 + 3 * 24 * 3600);
        // Points into the certificate, which keeps ownership, so it isn't freed. The same name
        // then serves as issuer, as self-signing needs.
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kavrilon-relay"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Marks the certificate as a server's own, one that can't issue others. X509_add_ext
        // stores a copy, hence the free after it.
        for (const auto& [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:FALSE"},
                                         {NID_key_usage, "critical,digitalSignature"},
                                         {NID_ext_key_usage, "serverAuth"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            if (ext) {
                X509_add_ext(cert, ext, -1);
                X509_EXTENSION_free(ext);
            }
        }
        // Signing comes after all fields are set, because the signature covers them; a later
        // change would make it invalid.
        if (X509_sign(cert, key, EVP_sha256()) == 0) {
            *error = sslError("sign");
            break;
        }
        // The key is written first, so the certificate's path isn't touched until the key is
        // complete.
        FILE* k = openPrivate(keyPath, 0600, error);
        if (!k)
            break;
        const bool keyWritten = PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        // fclose stands first so that it runs even after a failed write. Buffered data may reach
        // the disk only then, so its result counts as well.
        if (std::fclose(k) != 0 || !keyWritten) {
            *error = keyPath + ": not written";
            break;
        }
        FILE* c = openPrivate(certPath, 0644, error);
        if (!c)
            break;
        const bool certWritten = PEM_write_X509(c, cert) == 1;
        if (std::fclose(c) != 0 || !certWritten) {
            *error = certPath + ": not written";
            break;
        }
        ok = true;
    } while (false);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

bool fingerprint(const std::string& certPath, std::string* out, std::string* error)
{
    FILE* f = std::fopen(certPath.c_str(), "r");
    if (!f) {
        *error = certPath + ": " + std::strerror(errno);
        return false;
    }
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) {
        *error = sslError(certPath.c_str());
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The hash covers the DER encoding, so line breaks or text around the PEM block don't change
    // it. 32 bytes give 64 digits.
    const bool ok = X509_digest(cert, EVP_sha256(), digest, &size) == 1;
    X509_free(cert);
    if (!ok) {
        *error = sslError("digest");
        return false;
    }
    *out = hex(digest, size, true);
    return true;
}

bool makeToken(std::string* token)
{
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return false;
    unsigned char b64[64];
    // 32 bytes are ten groups of three and two left over: 44 characters with one '=', and a NUL,
    // 45 of the 64. Dropping the '=' leaves a token of 43.
    const int n = EVP_EncodeBlock(b64, raw, sizeof raw);
    token->clear();
    for (int i = 0; i < n; ++i) {
        const char c = char(b64[i]);
        if (c == '=')
            break;
        token->push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return true;
}

bool relayAuth(const std::string& token, std::string* out)
{
    // No salt: HKDF then uses a block of zeros, as the ends do.
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    unsigned char derived[32];
    size_t size = sizeof derived;
    static const unsigned char info[] = "relay-auth";
    // Each && stops at the first failure, so no step works on a context that an earlier one left
    // unready. size goes in as the room in derived and comes out as the length written. sizeof
    // info - 1 leaves out the string's NUL.
    const bool ok = pctx && EVP_PKEY_derive_init(pctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) > 0
        && EVP_PKEY_CTX_set1_hkdf_key(pctx, reinterpret_cast<const unsigned char*>(token.data()), int(token.size())) > 0
        && EVP_PKEY_CTX_add1_hkdf_info(pctx, info, int(sizeof info - 1)) > 0
        && EVP_PKEY_derive(pctx, derived, &size) > 0 && size == sizeof derived;
    EVP_PKEY_CTX_free(pctx);
    if (ok)
        *out = hex(derived, size, false);
    // Runs on failure too. Unlike a plain memset, this wipe isn't optimized away.
    OPENSSL_cleanse(derived, sizeof derived);
    return ok;
}

bool readToken(const std::string& path, std::string* token, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    // The \r handles files with CRLF line ends. A blank first line fails even if a token follows
    // on the next.
    const size_t b = line.find_first_not_of(" \t\r\n");
    const size_t e = line.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) {
        *error = path + ": empty token";
        return false;
    }
    *token = line.substr(b, e - b + 1);
    // Wipes the local copy before its memory is released. The line isn't empty here, since a
    // character was found.
    OPENSSL_cleanse(&line[0], line.size());
    return true;
}

} // namespace tlsfiles
