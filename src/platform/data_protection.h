// Protection of small secrets at rest for the current user: Windows' data-protection API in
// current-user scope; on Linux AES-256-GCM with a per-user key file outside the data directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo::platform {

// Protected form of `plain`, or nothing with `*error` set.
std::optional<std::string> protect_bytes(std::string_view plain, std::string* error = nullptr);
// The plain bytes when `blob` was protected for this user and is intact; nothing otherwise.
std::optional<std::string> unprotect_bytes(std::string_view blob);

}  // namespace talvo::platform
