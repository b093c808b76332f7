#include "core/https.h"

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "talvo/build_settings.h"

#if defined(_WIN32)
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/trust_roots.h"
#endif

namespace talvo {

namespace {
// The build's extra certificate authority when its file is there, else empty.
const std::string& extra_ca() {
    static const std::string file = [] {
        std::error_code ec;
        bool usable =
            *settings::EXTRA_CA_FILE && std::filesystem::exists(settings::EXTRA_CA_FILE, ec);
        return usable ? std::string(settings::EXTRA_CA_FILE) : std::string();
    }();
    return file;
}

#if defined(_WIN32)
// The roots of the Windows store, parsed once and given to every new connection. Reading and
// parsing the whole store for each connection costs tens of milliseconds, and connections
// opened at the same moment contend inside the TLS library while they parse: eight at once
// took seconds each, past the connect time-out. The store is read again after this long, so
// that a root added by the user or the organisation is trusted without a restart.
constexpr auto ROOTS_LIFETIME = std::chrono::minutes(30);

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Roots = std::vector<std::unique_ptr<X509, X509Free>>;

std::mutex g_roots_lock;  // guards the two below
std::shared_ptr<const Roots> g_roots;
std::chrono::steady_clock::time_point g_roots_read;

std::shared_ptr<const Roots> server_roots() {
    std::lock_guard lock(g_roots_lock);
    const auto now = std::chrono::steady_clock::now();
    if (g_roots && now - g_roots_read < ROOTS_LIFETIME) return g_roots;
    g_roots_read = now;
    platform::TrustRoots found = platform::system_server_roots();
    if (!found.opened) {
        // Until the next try, the roots read before (if any) stay trusted.
        log("HTTPS: the Windows certificate store could not be read: " + found.error);
        if (!g_roots) g_roots = std::make_shared<const Roots>();
        return g_roots;
    }
    auto roots = std::make_shared<Roots>();
    roots->reserve(found.der.size());
    for (const std::string& der : found.der) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size())))
            roots->emplace_back(cert);
    }
    g_roots = std::move(roots);
    return g_roots;
}

// Called by libcurl for each new TLS connection, after its own trust settings (the extra
// authority among them) are in the connection's store.
CURLcode add_server_roots(CURL*, void* ssl_ctx, void*) {
    try {
        const std::shared_ptr<const Roots> roots = server_roots();
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        if (!store) return CURLE_SSL_CACERT_BADFILE;
        for (const auto& cert : *roots) X509_STORE_add_cert(store, cert.get());  // takes a hold
        return CURLE_OK;
    } catch (...) {
        return CURLE_OUT_OF_MEMORY;
    }
}
#endif
}  // namespace

void init_https() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    extra_ca();
}

std::string option_refused(const char* what, int code) {
    if (code == CURLE_OK) return {};
    return std::string(what) + ": " + curl_easy_strerror(static_cast<CURLcode>(code));
}

std::string apply_tls_trust(CURL* handle) {
    std::string refused;
    auto set = [&](const char* what, CURLcode code) {
        if (refused.empty()) refused = option_refused(what, code);
    };
    set("peer verification", curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    set("host name verification", curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
#if defined(_WIN32)
    // The Windows certificate store, plus the extra authority when the build names one, and
    // nothing else: the CA file and folder that libcurl falls back to are paths of the machine
    // it was built on ("/etc/ssl/..."), which on Windows name a folder any user may create on
    // the current drive, so they are cleared.
    set("the system's certificate store",
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_server_roots));
    set("the extra certificate authority",
        curl_easy_setopt(
            handle, CURLOPT_CAINFO,
            extra_ca().empty() ? static_cast<const char*>(nullptr) : extra_ca().c_str()));
    set("no other certificate folder",
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
    // Each connection starts from a store of its own, filled from the roots above, rather than
    // one that libcurl would keep for the handle for a day: the roots' freshness is theirs. A
    // library without the option keeps its own, which changes nothing else.
    (void)curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#else
    // The system's trust directory, plus the extra authority as the CA file when there is one.
    set("the system's trust directory", curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs"));
    if (!extra_ca().empty())
        set("the extra certificate authority",
            curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca().c_str()));
#endif
    return refused;
}

}  // namespace talvo
