// The sign-in token at rest (licence.jwt), protected for the current user.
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

bool save_token(const std::string& token, std::string* error) {
    try {
        std::lock_guard lock(token_lock());
        std::string why;
        std::optional<std::string> blob = platform::protect_bytes(token, &why);
        if (!blob) {
            if (error) *error = why.empty() ? "cannot protect the token" : why;
            return false;
        }
        return write_file_atomic(data_file(JWT_FILE), *blob, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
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
