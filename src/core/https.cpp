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

void apply_tls_trust(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32)
    // The Windows certificate store, plus the extra authority when the build names one.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    if (!extra_ca().empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca().c_str());
#else
    // The system's trust directory, plus the extra authority as the CA file when there is one.
    curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
    if (!extra_ca().empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca().c_str());
#endif
}

}  // namespace talvo
