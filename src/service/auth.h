// The authentication header of the transcription requests: the user's sign-in token while a
// valid one is stored, the shared API key otherwise. Neither value is ever logged or shown.
#pragma once

#include <optional>
#include <string>

namespace talvo {

struct AuthHeader {
    std::string name;   // "Authorization" or "X-Api-Key"
    std::string value;  // "Bearer {token}" or the shared key (secret)
    // "Name: value", for the request's header list.
    std::string line() const { return name + ": " + value; }
};

// The stored token when it is valid (an RS256 signature by the build's token key, not
// expired, no audience), nothing otherwise. Reads the token file and verifies afresh on every
// call; safe from any thread.
std::optional<std::string> _valid_stored_token();

// Exactly one header: "Authorization: Bearer {token}" when _valid_stored_token gives a token,
// otherwise "X-Api-Key: {DURAZOD_API_KEY}". Computed afresh on every call.
AuthHeader _durazod_headers();

// Tests verify against another public key (PEM); an empty text restores the build's key.
void set_jwt_public_key_for_tests(std::string pem);

}  // namespace talvo
