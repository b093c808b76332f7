// The sign-in token at rest, and the per-user protection under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/data_protection.h"
#include "store/record_files.h"
#include "store_fixture.h"

namespace talvo::testing {
namespace {

const std::string TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhQGIuYyJ9.c2lnbmF0dXJl";

class TokenTest : public StoreTest {
  protected:
    fs::path key_file() const { return config_dir_ / "talvo" / "token.key"; }
};

TEST_F(TokenTest, NoFileGivesEmptyAndCreatesNothing) {
    EXPECT_EQ(load_token(), "");
    EXPECT_TRUE(fs::is_empty(data_dir_));
    EXPECT_FALSE(fs::exists(config_dir_));
}

TEST_F(TokenTest, SavedTokenRoundTripsAndIsNotReadableAsText) {
    std::string error;
    ASSERT_TRUE(save_token(TOKEN, &error)) << error;
    const std::string bytes = read_bytes(file(JWT_FILE));
    EXPECT_EQ(bytes.find(TOKEN), std::string::npos);
    EXPECT_EQ(bytes.find("eyJ"), std::string::npos);
    EXPECT_EQ(load_token(), TOKEN);
    ASSERT_TRUE(save_token("second", &error)) << error;
    EXPECT_EQ(load_token(), "second");
    delete_token();
    EXPECT_FALSE(fs::exists(file(JWT_FILE)));
    EXPECT_EQ(load_token(), "");
    delete_token();  // a missing file is fine
}

// A sign-in that ended (signed out while it verified) stores nothing, though a newer sign-in
// stored its token and address meanwhile, and it takes nothing of the newer one back.
TEST_F(TokenTest, AnEndedSignInStoresNothingAndLeavesTheNewerOne) {
    const unsigned stale = sign_in_epoch();
    end_sign_ins_at_rest();  // the sign-out
    const unsigned newer = sign_in_epoch();
    std::string error;
    EXPECT_EQ(store_sign_in(newer, std::string("newer-token"), "new@example.com", &error),
              SignInStored::Stored);
    EXPECT_EQ(error, "");
    EXPECT_EQ(store_sign_in(stale, std::string("stale-token"), "old@example.com", &error),
              SignInStored::Ended);
    EXPECT_EQ(load_token(), "newer-token");
    EXPECT_EQ(load_usage()["licence_email"], "new@example.com");
    // Without a token only the address is stored.
    EXPECT_EQ(store_sign_in(newer, std::nullopt, "third@example.com", &error),
              SignInStored::Stored);
    EXPECT_EQ(load_token(), "newer-token");
    EXPECT_EQ(load_usage()["licence_email"], "third@example.com");
}

TEST_F(TokenTest, KeyFileIsPrivateAndOutsideTheDataDirectory) {
    std::string error;
    ASSERT_TRUE(save_token(TOKEN, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(files_starting(data_dir_, "").size(), 1u) << "only licence.jwt in the data dir";
}

TEST_F(TokenTest, PlainTextFileIsAcceptedTrimmed) {
    for (const std::string& content :
         {TOKEN + "\r\n", "  " + TOKEN + "\n\t", TOKEN, "\u3000" + TOKEN + "\u00a0\u2028"}) {
        write_bytes(file(JWT_FILE), content);
        EXPECT_EQ(load_token(), TOKEN);
    }
    write_bytes(file(JWT_FILE), " \r\n");
    EXPECT_EQ(load_token(), "");
}

// Any change to a protected blob, or another user's key, fails to unprotect: the bytes are
// then taken as text, which is not the token.
TEST_F(TokenTest, TamperedBlobOrOtherKeyFails) {
    std::string error;
    const auto blob = platform::protect_bytes(TOKEN, &error);
    ASSERT_TRUE(blob) << error;
    ASSERT_EQ(platform::unprotect_bytes(*blob), TOKEN);
    const size_t positions[] = {
        0, 7, 8, 19, 20, blob->size() / 2, blob->size() - 17, blob->size() - 1};
    for (size_t at : positions) {
        std::string bad = *blob;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(platform::unprotect_bytes(bad)) << "byte " << at;
    }
    EXPECT_FALSE(platform::unprotect_bytes(blob->substr(0, blob->size() - 1)));
    EXPECT_FALSE(platform::unprotect_bytes(blob->substr(0, 20)));
    EXPECT_FALSE(platform::unprotect_bytes(""));

    std::string tampered = *blob;
    tampered[blob->size() / 2] ^= 0x01;
    write_bytes(file(JWT_FILE), tampered);
    EXPECT_NE(load_token(), TOKEN);

    // Another user: a different key folder.
    write_bytes(file(JWT_FILE), *blob);
    setenv("XDG_CONFIG_HOME", (root_ / "other-user").c_str(), 1);
    EXPECT_NE(load_token(), TOKEN);
    ASSERT_TRUE(platform::protect_bytes("x", &error)) << error;
    EXPECT_FALSE(platform::unprotect_bytes(*blob));
}

TEST_F(TokenTest, EmptyAndBinaryPayloadsRoundTrip) {
    const std::string payloads[] = {"", std::string("\0\xff\x01", 3), std::string(5000, 'z')};
    for (const std::string& plain : payloads) {
        const auto blob = platform::protect_bytes(plain);
        ASSERT_TRUE(blob);
        EXPECT_EQ(platform::unprotect_bytes(*blob), plain);
    }
    const auto a = platform::protect_bytes("same");
    const auto b = platform::protect_bytes("same");
    EXPECT_NE(a, b) << "a fresh nonce each time";
}

TEST_F(TokenTest, DamagedKeyFileIsReplacedAndMissingHomeFails) {
    fs::create_directories(key_file().parent_path());
    write_bytes(key_file(), "short");
    std::string error;
    const auto blob = platform::protect_bytes("x", &error);
    ASSERT_TRUE(blob) << error;
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(platform::unprotect_bytes(*blob), "x");

    unsetenv("XDG_CONFIG_HOME");
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("HOME");
    error.clear();
    EXPECT_FALSE(save_token(TOKEN, &error));
    EXPECT_FALSE(error.empty());
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace talvo::testing
