// The local service's key material in its state folder: a certificate authority (ca.pem,
// ca.key), a server certificate for 127.0.0.1 and localhost signed by it (server.pem,
// server.key), the RS256 key that signs sign-in tokens (jwt_private.pem, jwt_public.pem), the
// shared API key (api_key) and the analytics key (analytics_key). Whatever is missing is made
// on first start; existing files are kept, so the build's settings and the service agree.
// The folder is opened to others only to reach the certificates and the public key by name
// (mode 0711, those files 0644); everything else in it is made the service's alone (0600).
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

namespace talvo::local {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct KeyMaterial {
    std::filesystem::path server_cert;  // PEM files for the TLS listener
    std::filesystem::path server_key;
    PkeyPtr jwt_private;
    PkeyPtr jwt_public;
    std::string api_key;
    std::string analytics_key;
};

// `server_name`: the host name a server certificate made now is for; empty for localhost and
// 127.0.0.1.
bool load_or_make_key_material(const std::filesystem::path& dir, KeyMaterial* out,
                               std::string* error, const std::string& server_name = "");

}  // namespace talvo::local
