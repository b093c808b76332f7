#include "app/https.h"

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "talvo/build_settings.h"

namespace talvo {

namespace {
std::string g_extra_ca;
}

void init_https() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::error_code ec;
    if (*settings::EXTRA_CA_FILE && std::filesystem::exists(settings::EXTRA_CA_FILE, ec))
        g_extra_ca = settings::EXTRA_CA_FILE;
}

void apply_tls_trust(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32)
    // The Windows certificate store, plus the extra authority when the build names one.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    if (!g_extra_ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, g_extra_ca.c_str());
#else
    // The system's trust directory, plus the extra authority as the CA file when there is one.
    curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
    if (!g_extra_ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, g_extra_ca.c_str());
#endif
}

}  // namespace talvo
