// Secrets at rest, protected for the current Windows user with the data-protection API.
// User scope: only the same user account on the same machine can unprotect the bytes.
#include "platform/data_protection.h"

#include <windows.h>

#include <dpapi.h>

#include <climits>

#include "platform/win/wide_text.h"

namespace talvo::platform {

namespace {

// Borrows the view's memory without copying, so the bytes must outlive the blob. The size is
// narrowed to 32 bits here, which is why both callers check it against UINT_MAX first.
DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Copies the API's output into a string and releases the buffer with LocalFree, as the
// data-protection calls require of their caller. An empty result still has its buffer freed.
std::string take(DATA_BLOB& blob) {
    std::string bytes;
    if (blob.pbData && blob.cbData > 0)
        bytes.assign(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    if (blob.pbData) LocalFree(blob.pbData);
    blob.pbData = nullptr;
    return bytes;
}

}  // namespace

std::optional<std::string> protect_bytes(std::string_view plain, std::string* error) {
    // Without this check, 4294967296 bytes would wrap to a cbData of 0.
    if (plain.size() > UINT_MAX) {
        if (error) *error = "data too large to protect";
        return std::nullopt;
    }
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        if (error) *error = "cannot protect data: " + win::error_text(GetLastError());
        return std::nullopt;
    }
    return take(out);
}

std::optional<std::string> unprotect_bytes(std::string_view blob) {
    // Empty input counts as failure, whereas a blob that decrypts to nothing gives an empty
    // string.
    if (blob.empty() || blob.size() > UINT_MAX) return std::nullopt;
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB out{};
    // With UI forbidden, a call that would need a prompt fails instead.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    return take(out);
}

}  // namespace talvo::platform
