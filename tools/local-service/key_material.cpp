/*
 * Prepares the keys and certificates the service runs on, keeping what is already in its folder
 * and making what is absent. The steps depend on each other: the certificate authority comes first
 * because it signs the server certificate, and the signing key comes before the public key written
 * from it. Replacing a parent deletes the file derived from it, which makes the next step produce
 * a fresh one. New files are written under a temporary name and then renamed into place.
 * Permissions in the folder are tightened before any key is read.
 */
#include "key_material.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace talvo::local {

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr release OpenSSL objects with their own free functions, so the early returns
// below need no cleanup code.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// An empty file counts as absent, so a file left with no content is made again rather than loaded.
bool nonempty(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0;
}

// A file that cannot be opened reads as an empty string, which the caller treats like a missing
// value.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes the newline that the key files are written with. For " ab\n", first is 1 and last is 2,
// so two characters are kept; text of blanks alone gives an empty string.
std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Writes through a BIO into `path` with the given mode, replacing it.
template <class Fn>
bool write_pem(const fs::path& path, mode_t mode, Fn&& fn) {
    // The PEM text is built in memory first, so a failed encoding leaves the file at path
    // untouched. The data pointer refers to the BIO's own buffer, so bio has to outlive the write.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || fn(bio.get()) != 1) return false;
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data, len);
        if (!out) return false;
    }
    // The mode is set before the rename, so the file does not first appear under its real name
    // with the mode the umask gave it. Both names are in the same folder, which lets the rename
    // replace an old file in one step.
    chmod(tmp.c_str(), mode);
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

// Does for plain text what write_pem does for PEM data, with the same order of temporary file,
// mode and rename.
bool write_text(const fs::path& path, const std::string& text, mode_t mode) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    chmod(tmp.c_str(), mode);
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

// Null means the file could not be opened or holds no readable key; load_or_make_key_material
// answers both by making a new key.
PkeyPtr read_private_key(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

X509Ptr read_cert(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return cert;
}

// Gives two digits per byte, so 8 bytes make 16 characters: 0xa7 becomes 'a' (0xa7 >> 4 is 10) and
// then '7' (0xa7 & 15 is 7). The result is empty when the random generator fails.
std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        return "";
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both certificates because values such as "hash" and "keyid" are worked out
    // from their keys rather than written out.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key`, named `cn`, signed by `issuer_key` (self-signed when issuer is null);
// a server certificate is for the names in `alt_names`.
X509Ptr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                  const std::string& alt_names = "") {
    X509Ptr cert(X509_new());
    if (!cert) return nullptr;
    // The field counts from zero, so 2 means X.509 version 3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = BN_new();
    // 63 random bits fit in eight bytes with the sign bit clear, so the encoded serial number
    // stays positive.
    if (!serial || BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()))) {
        BN_free(serial);
        return nullptr;
    }
    BN_free(serial);
    // Starting an hour in the past lets a client whose clock runs slightly behind accept a new
    // certificate. The end is 3650 * 24 * 3600 = 315,360,000 seconds from now, which still fits a
    // 32-bit long.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject must be filled in before the
    // issuer name is copied from it.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // "hash" is computed from the certificate's public key, so X509_set_pubkey has to come
    // earlier.
    bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "keyid" copies the subject key identifier of the issuer, which the authority was given
        // when it was made.
        ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid") &&
             add_ext(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
             add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_ext(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
    }
    // Signing comes last because the signature covers the names, dates and extensions set above.
    if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

// The certificates and the public key: what the app needs to trust the service and check its
// tokens. Everything else in the folder (the private keys, the shared keys, the sign-in codes
// of the outbox, the analytics) is the service's alone.
bool public_file(const std::string& name) {
    // A name not listed here counts as private, so a new file that others must read has to be
    // added.
    return name == "ca.pem" || name == "server.pem" || name == "jwt_public.pem";
}

// The folder is passable to others (0711), so that a user's program reads the certificate
// authority by its name, but it cannot be listed; each private file in it is narrowed to 0600
// (a file written by an older service, or under a wider umask). Links are left alone.
void make_state_dir_private(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & 07777) != 0711) chmod(dir.c_str(), 0711);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat file {};
        // Subfolders and links are skipped; lstat looks at the link itself, not at what it points
        // to.
        if (lstat(it->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
        const mode_t want = public_file(it->path().filename().string()) ? 0644 : 0600;
        // Bits are taken away but not added. A private file at 0644 has 0044 too many and becomes
        // 0600, while one at 0400 has none too many and stays as it is.
        if ((file.st_mode & 0777 & ~want) != 0) chmod(it->path().c_str(), file.st_mode & want);
    }
}

}  // namespace

// On failure the result is false and *error says which step failed; *out may be partly filled by
// then, so it should be used only after true.
bool load_or_make_key_material(const fs::path& dir, KeyMaterial* out, std::string* error,
                               const std::string& server_name) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    make_state_dir_private(dir);
    const fs::path ca_pem = dir / "ca.pem", ca_key = dir / "ca.key";
    const fs::path server_pem = dir / "server.pem", server_key = dir / "server.key";
    const fs::path jwt_private = dir / "jwt_private.pem", jwt_public = dir / "jwt_public.pem";

    // The certificate authority.
    X509Ptr ca;
    PkeyPtr ca_pkey;
    // The authority is loaded only as a pair; if either file is missing, empty or unreadable, both
    // are made anew.
    if (nonempty(ca_pem) && nonempty(ca_key)) {
        ca = read_cert(ca_pem);
        ca_pkey = read_private_key(ca_key);
    }
    if (!ca || !ca_pkey) {
        ca_pkey.reset(EVP_RSA_gen(2048));
        if (ca_pkey) ca = make_cert(ca_pkey.get(), "Talvo Local Test CA", nullptr, nullptr, true);
        if (!ca ||
            !write_pem(ca_key, 0600,
                       [&](BIO* b) {
                           return PEM_write_bio_PrivateKey(b, ca_pkey.get(), nullptr, nullptr, 0,
                                                           nullptr, nullptr);
                       }) ||
            !write_pem(ca_pem, 0644, [&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); })) {
            *error = "cannot make the certificate authority in " + dir.string();
            return false;
        }
        // Without this, the check below would keep a certificate signed by the old authority,
        // which clients trusting the new one would reject.
        fs::remove(server_pem, ec);  // a new authority needs a new server certificate
    }

    // The server certificate.
    if (!nonempty(server_pem) || !nonempty(server_key)) {
        PkeyPtr key(EVP_RSA_gen(2048));
        const std::string cn = server_name.empty() ? "localhost" : server_name;
        const std::string alt_names =
            server_name.empty() ? "DNS:localhost,IP:127.0.0.1" : "DNS:" + server_name;
        X509Ptr cert =
            key ? make_cert(key.get(), cn.c_str(), ca.get(), ca_pkey.get(), false, alt_names)
                : nullptr;
        if (!cert ||
            !write_pem(server_key, 0600,
                       [&](BIO* b) {
                           return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0,
                                                           nullptr, nullptr);
                       }) ||
            !write_pem(server_pem, 0644,
                       [&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); })) {
            *error = "cannot make the server certificate in " + dir.string();
            return false;
        }
    }

    // The token-signing key and its public half.
    PkeyPtr signing = nonempty(jwt_private) ? read_private_key(jwt_private) : nullptr;
    if (!signing) {
        signing.reset(EVP_RSA_gen(2048));
        if (!signing || !write_pem(jwt_private, 0600, [&](BIO* b) {
                return PEM_write_bio_PrivateKey(b, signing.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
            })) {
            *error = "cannot make the token-signing key in " + dir.string();
            return false;
        }
        // A public key left from an earlier signing key would not match the new one; removing it
        // makes the next step write the new half.
        fs::remove(jwt_public, ec);
    }
    if (!nonempty(jwt_public) && !write_pem(jwt_public, 0644, [&](BIO* b) {
            return PEM_write_bio_PUBKEY(b, signing.get());
        })) {
        *error = "cannot write the token public key in " + dir.string();
        return false;
    }
    // The public key the service checks tokens with is the one the app was built with.
    {
        FILE* f = std::fopen(jwt_public.c_str(), "rb");
        if (f) {
            // Read from the file rather than taken from the signing key, so a public key already
            // in the folder is the one used.
            out->jwt_public.reset(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
            std::fclose(f);
        }
        if (!out->jwt_public) {
            *error = "cannot read " + jwt_public.string();
            return false;
        }
    }
    out->jwt_private = std::move(signing);

    // The shared keys.
    for (auto [file, target, make] :
         {std::tuple{dir / "api_key", &out->api_key, +[] { return random_hex(8); }},
          std::tuple{dir / "analytics_key", &out->analytics_key,
                     +[] { return "tva_" + random_hex(22); }}}) {
        // An existing value is kept across starts. A new API key is 16 hex digits; a new analytics
        // key is "tva_" and 44 digits, 48 characters in all.
        std::string value = nonempty(file) ? trimmed(read_text(file)) : "";
        if (value.empty()) {
            value = make();
            if (value.empty() || !write_text(file, value + "\n", 0600)) {
                *error = "cannot write " + file.string();
                return false;
            }
        }
        *target = value;
    }
    out->server_cert = server_pem;
    out->server_key = server_key;
    return true;
}

}  // namespace talvo::local
