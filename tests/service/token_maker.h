// Making JSON Web Tokens in tests: RS256 with a PEM private key, HS256 with any secret, or
// "none". And a temporary data folder to store them in.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace talvo::test {

std::string b64url(const std::string& bytes);
// header.payload.signature with the signature made by `alg`: "RS256" (key = PEM private key),
// "HS256" (key = the HMAC secret) or "none" (empty signature). `header` may override "alg".
std::string make_jwt(const std::string& alg, const nlohmann::json& payload, const std::string& key,
                     nlohmann::json header = nullptr);
// A fresh RSA 2048 private key in PEM (not the build's token key).
std::string fresh_rsa_private_pem();
// The public half of a PEM private key, as PEM.
std::string public_pem_of(const std::string& private_pem);
// The build's token-signing private key (the local service's jwt_private.pem).
std::string build_jwt_private_pem();
// The build's token public key (jwt_public.pem).
std::string build_jwt_public_pem();
double now_seconds();

// A private data folder for the duration of a test, set with set_data_dir.
class TempDataDir {
  public:
    TempDataDir();
    ~TempDataDir();
    const std::filesystem::path& path() const { return dir_; }
    // Writes the token file as plain text.
    void write_token_file(const std::string& text) const;
    void remove_token_file() const;

  private:
    std::filesystem::path dir_;
};

}  // namespace talvo::test
