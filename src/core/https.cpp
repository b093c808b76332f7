#include "core/https.h"

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "talvo/build_settings.h"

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
    // The Windows certificate store, plus the extra authority when the build names one.
    set("the system's certificate store",
        curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)));
    if (!extra_ca().empty())
        set("the extra certificate authority",
            curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca().c_str()));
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
