/*
 * Makes signed tokens for the service tests and gives them keys and a data folder of their own. A
 * token is built from a JSON header and payload, signed over their encoded text with an RSA key or
 * a shared secret. Keys are freshly generated or read from the local service's state folder.
 * TempDataDir makes its folder the program's data folder, writes or removes the token file there,
 * and deletes the folder when it goes.
 */
#include "token_maker.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/paths.h"
#include "service/base64url.h"
#include "support/temp_dir.h"
#include "talvo/build_settings.h"

namespace talvo::test {

namespace {

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns an empty signature when the PEM text holds no readable private key.
std::string rs256_sign(const std::string& input, const std::string& pem) {
    // The BIO reads the string's own memory without copying it, so it is freed while pem is still
    // alive.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return "";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    std::string sig;
    // With no output buffer, the first EVP_DigestSign call gives just the largest size; the second
    // signs and sets the real length.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) == 1) {
        sig.resize(len);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return sig;
}

std::string hs256_sign(const std::string& input, const std::string& secret) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &len);
    // The digest is raw bytes and may contain zeros, so its length is passed along.
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string b64url(const std::string& bytes) {
    return base64url_encode(bytes);
}

// alg chooses how the token is signed, while a given header is written as it is, so the two can
// differ. With an alg other than RS256 or HS256 the signature stays empty.
std::string make_jwt(const std::string& alg, const nlohmann::json& payload, const std::string& key,
                     nlohmann::json header) {
    if (header.is_null()) header = {{"alg", alg}, {"typ", "JWT"}};
    const std::string input = b64url(header.dump()) + "." + b64url(payload.dump());
    std::string sig;
    if (alg == "RS256") sig = rs256_sign(input, key);
    if (alg == "HS256") sig = hs256_sign(input, key);
    return input + "." + b64url(sig);
}

std::string fresh_rsa_private_pem() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's memory, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

std::string public_pem_of(const std::string& private_pem) {
    BIO* in = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!key) return "";
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, key);
    char* data = nullptr;
    const long len = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(out);
    EVP_PKEY_free(key);
    return pem;
}

std::string build_jwt_private_pem() {
    return read_file(std::filesystem::path(settings::LOCAL_SERVICE_STATE_DIR) / "jwt_private.pem");
}

std::string build_jwt_public_pem() {
    return read_file(std::filesystem::path(settings::LOCAL_SERVICE_STATE_DIR) / "jwt_public.pem");
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

TempDataDir::TempDataDir() {
    dir_ = test::make_temp_dir("talvo-service-test-");
    set_data_dir(dir_);
}

TempDataDir::~TempDataDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void TempDataDir::write_token_file(const std::string& text) const {
    // Replaces earlier contents; the temporary stream closes at the end of the statement, so the
    // text is written out before the method returns.
    std::ofstream(dir_ / "licence.jwt", std::ios::binary | std::ios::trunc) << text;
}

void TempDataDir::remove_token_file() const {
    // Removing a token file that does not exist is no error.
    std::error_code ec;
    std::filesystem::remove(dir_ / "licence.jwt", ec);
}

}  // namespace talvo::test
