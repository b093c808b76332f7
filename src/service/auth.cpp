/*
 * Picks the credential for each transcription request: the stored token is loaded and checked
 * again per call, and whatever goes wrong on that path leads to the shared key instead of an
 * error.
 */
#include "service/auth.h"

#include <mutex>

#include "core/clock.h"
#include "service/jwt_check.h"
#include "store/record_files.h"
#include "talvo/build_settings.h"

namespace talvo {

namespace {

std::mutex g_key_mutex;
std::string g_test_key;

std::string token_public_key() {
    std::lock_guard lock(g_key_mutex);
    // Returned by value, so the signature check works on its own copy once the lock is released.
    return g_test_key.empty() ? std::string(settings::JWT_PUB) : g_test_key;
}

}  // namespace

void set_jwt_public_key_for_tests(std::string pem) {
    std::lock_guard lock(g_key_mutex);
    g_test_key = std::move(pem);
}

std::optional<std::string> _valid_stored_token() {
    try {
        std::string token = load_token();
        if (token.empty()) return std::nullopt;
        if (!rs256_token_valid(token, token_public_key(), now_wall_seconds())) return std::nullopt;
        return token;
    } catch (...) {
        return std::nullopt;
    }
}

AuthHeader _durazod_headers() {
    if (auto token = _valid_stored_token()) return {"Authorization", "Bearer " + *token};
    return {"X-Api-Key", settings::DURAZOD_API_KEY};
}

}  // namespace talvo
