// The validity test of a sign-in token: a JSON Web Token signed with RS256.
#pragma once

#include <string_view>

namespace talvo {

// True when `token` is a well-formed JWS compact token whose header's "alg" is exactly
// "RS256", whose RSA SHA-256 signature verifies against `public_key_pem` (a PEM
// SubjectPublicKeyInfo RSA key), whose payload is a JSON object without an "aud" member, and
// whose "exp" member, when present, is a number greater than `now` (seconds since the epoch).
// "iss" plays no part. Anything malformed is simply invalid. Never throws.
bool rs256_token_valid(std::string_view token, std::string_view public_key_pem, double now);

}  // namespace talvo
