// Sign-in tokens: JSON Web Tokens signed with RS256 by the service's key.
#pragma once

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace talvo::local {

// header {"alg":"RS256","typ":"JWT"}, the given claims, signed with `key`; empty on failure.
std::string sign_token(const nlohmann::json& claims, EVP_PKEY* key);
// True for an RS256 token whose signature verifies with `public_key` and whose "exp", when
// present, lies after `now`.
bool token_accepted(std::string_view token, EVP_PKEY* public_key, double now);

}  // namespace talvo::local
