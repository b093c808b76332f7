// The sign-in token at rest (licence.jwt), protected for the current user.
#include <atomic>
#include <mutex>
#include <system_error>

#include "core/paths.h"
#include "platform/data_protection.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/record_files.h"
#include "store/unicode_text.h"

namespace talvo {

std::string load_token() {
    try {
        std::lock_guard lock(token_lock());
        std::optional<std::string> bytes = read_file_bytes(data_file(JWT_FILE));
        if (!bytes) return {};
        // A file that does not unprotect (plain text, another user's, damaged) is taken as
        // text; the token's validity test then decides.
        std::optional<std::string> plain = platform::unprotect_bytes(*bytes);
        return std::string(trim_white_space(plain ? *plain : *bytes));
    } catch (...) {
        return {};
    }
}

namespace {

// Changed under token_lock() only, so that a sign-in's check and store are one step against
// the ending; read without it (the GUI thread never waits for the token's file).
std::atomic<unsigned> g_sign_in_epoch{0};

// Under token_lock().
bool save_token_locked(const std::string& token, std::string* error) {
    std::string why;
    std::optional<std::string> blob = platform::protect_bytes(token, &why);
    if (!blob) {
        if (error) *error = why.empty() ? "cannot protect the token" : why;
        return false;
    }
    return write_file_atomic(data_file(JWT_FILE), *blob, error);
}

}  // namespace

bool save_token(const std::string& token, std::string* error) {
    try {
        std::lock_guard lock(token_lock());
        return save_token_locked(token, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

unsigned sign_in_epoch() {
    return g_sign_in_epoch.load();
}

void end_sign_ins_at_rest() {
    std::lock_guard lock(token_lock());
    ++g_sign_in_epoch;
}

SignInStored store_sign_in(unsigned epoch, const std::optional<std::string>& token,
                           const std::string& email, std::string* error) {
    try {
        std::lock_guard lock(token_lock());
        if (epoch != g_sign_in_epoch) return SignInStored::Ended;
        if (token) save_token_locked(*token, error);
        set_usage("licence_email", email);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return SignInStored::Stored;
}

void delete_token() {
    try {
        std::lock_guard lock(token_lock());
        std::error_code ignored;
        std::filesystem::remove(data_file(JWT_FILE), ignored);
    } catch (...) {
    }
}

}  // namespace talvo
