/*
 * Keeps one pending sign-in code per address in a map under a mutex. Issuing overwrites the
 * address's entry and resets its attempts; redeeming erases it on success, on expiry or on the
 * last allowed wrong code.
 */
#include "otp_store.h"

#include <openssl/rand.h>

#include <cstdio>

namespace talvo::local {

std::string OtpStore::issue(const std::string& email, double now) {
    uint32_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return "";
    char code[8];
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(r % 1000000u));
    std::lock_guard lock(mutex_);
    codes_[email] = {code, now + CODE_LIFETIME_S, 0};
    return code;
}

bool OtpStore::redeem(const std::string& email, const std::string& code, double now) {
    std::lock_guard lock(mutex_);
    const auto it = codes_.find(email);
    if (it == codes_.end()) return false;
    if (now > it->second.expires) {
        codes_.erase(it);
        return false;
    }
    if (it->second.code == code) {
        codes_.erase(it);
        return true;
    }
    // With MAX_ATTEMPTS at 5, the fifth wrong code erases the entry, and even the right code fails
    // after it.
    if (++it->second.attempts >= MAX_ATTEMPTS) codes_.erase(it);
    return false;
}

}  // namespace talvo::local
