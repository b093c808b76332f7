// Protection at rest for the current user: AES-256-GCM under a random 32-byte key that lives
// in the user's configuration folder ($XDG_CONFIG_HOME/talvo/token.key, by default
// ~/.config/talvo/token.key; folder 0700, file 0600), apart from the data directory.
//
// Blob: "TLVPRT01" | 12-byte nonce | ciphertext | 16-byte tag; the magic is the associated
// data, so a blob whose header was changed fails as well.
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace talvo::platform {

namespace {

namespace fs = std::filesystem;

constexpr char MAGIC[] = "TLVPRT01";
// The terminating zero that sizeof counts is left out: 9 - 1 = 8 bytes go into the blob and the
// associated data.
constexpr size_t MAGIC_LEN = sizeof MAGIC - 1;
constexpr size_t KEY_LEN = 32;
// The length OpenSSL's GCM takes by default, so neither direction sets one; another value would
// need an EVP_CTRL_GCM_SET_IVLEN call in both.
constexpr size_t NONCE_LEN = 12;
constexpr size_t TAG_LEN = 16;
constexpr const char* KEY_FILE_NAME = "token.key";

// The key, wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, KEY_LEN> bytes{};
    // OPENSSL_cleanse is not optimised away, as a plain memset of a dying object may be.
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The folder of the key file; empty when neither XDG_CONFIG_HOME nor HOME names one.
fs::path key_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
        xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "talvo";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".config" / "talvo";
    return {};
}

// Decides what load_or_create_key may do: after Missing or Bad it makes a key, after Failed it
// gives up, so a key file that merely cannot be opened (its permissions, say) is left as it is.
enum class KeyRead { Ok, Missing, Bad, Failed };

KeyRead read_key(const fs::path& path, Key& key) {
    // With O_NOFOLLOW a link standing in the key's place makes open fail with ELOOP, which counts
    // as Failed, not Missing, so no key is made over it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Failed;
    struct stat st {};
    KeyRead result = KeyRead::Failed;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size != static_cast<off_t>(KEY_LEN)) {
            result = KeyRead::Bad;
        } else {
            size_t got = 0;
            // read may deliver less than asked: after 20 bytes the next round asks for 12 at
            // offset 20.
            while (got < KEY_LEN) {
                ssize_t n = ::read(fd, key.bytes.data() + got, KEY_LEN - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            result = got == KEY_LEN ? KeyRead::Ok : KeyRead::Bad;
        }
    }
    ::close(fd);
    return result;
}

// Creates each missing folder of `dir` with mode 0700.
bool make_dirs(const fs::path& dir, std::string* error) {
    // For /home/u/.config/talvo this tries /, /home, /home/u and so on down; those already there
    // answer EEXIST and keep their mode.
    fs::path at;
    for (const fs::path& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            set_error(error, errno_text("cannot create the key folder"));
            return false;
        }
    }
    // EEXIST also comes back for a plain file of that name, so the end result is checked; stat
    // follows links, so a link to a folder passes.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_error(error, "the key folder is not a folder");
        return false;
    }
    return true;
}

// Writes a new random key to a temporary file (mkstemp makes it 0600) and puts it in place:
// beside no key (`replace` false) with link(), which fails when another process was first,
// or over a damaged key with rename(). Either way no reader sees a half-written key.
KeyRead create_key(const fs::path& dir, const fs::path& path, bool replace, Key& key,
                   std::string* error) {
    if (RAND_bytes(key.bytes.data(), static_cast<int>(KEY_LEN)) != 1) {
        set_error(error, "no random bytes for the key");
        return KeyRead::Failed;
    }
    // In the key's own folder, because link and rename work only within one file system. mkstemp
    // writes the chosen name over the X's in tmpl.
    std::string tmpl = (dir / ".token.key.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        set_error(error, errno_text("cannot create the key file"));
        return KeyRead::Failed;
    }
    // The umask can take bits from mkstemp's mode; fchmod sets it exactly.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t put = 0;
    while (ok && put < KEY_LEN) {
        ssize_t n = ::write(fd, key.bytes.data() + put, KEY_LEN - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            put += static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the file gets its final name; otherwise a crash could
    // leave a short token.key, which read_key calls Bad and the next protect_bytes replaces.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) set_error(error, errno_text("cannot write the key file"));
    ::close(fd);
    KeyRead result = KeyRead::Failed;
    if (ok) {
        if (replace) {
            // Returns at once: the rename has used up the temporary name, so the unlink below has
            // nothing to remove.
            if (::rename(tmpl.c_str(), path.c_str()) == 0) return KeyRead::Ok;
            set_error(error, errno_text("cannot replace the key file"));
        } else if (::link(tmpl.c_str(), path.c_str()) == 0) {
            result = KeyRead::Ok;
        } else if (errno == EEXIST) {
            // Another process made the key first: use that one.
            result = read_key(path, key);
            if (result != KeyRead::Ok) set_error(error, "the key file cannot be read");
        } else {
            set_error(error, errno_text("cannot create the key file"));
        }
    }
    ::unlink(tmpl.c_str());
    return result;
}

// The user's key, made on first use.
bool load_or_create_key(Key& key, std::string* error) {
    const fs::path dir = key_dir();
    if (dir.empty()) {
        set_error(error, "no home folder for the key file");
        return false;
    }
    const fs::path path = dir / KEY_FILE_NAME;
    switch (read_key(path, key)) {
        case KeyRead::Ok:
            return true;
        case KeyRead::Failed:
            set_error(error, "the key file cannot be read");
            return false;
        case KeyRead::Missing:
            return make_dirs(dir, error) && create_key(dir, path, false, key, error) == KeyRead::Ok;
        case KeyRead::Bad:
            // A key of the wrong length opens nothing; a fresh one takes its place.
            return create_key(dir, path, true, key, error) == KeyRead::Ok;
    }
    return false;
}

}  // namespace

// The first call may create the key folder and file. The blob is 8 + 12 + 16 = 36 bytes longer
// than the text, so 100 bytes become 136.
std::optional<std::string> protect_bytes(std::string_view plain, std::string* error) {
    Key key;
    if (!load_or_create_key(key, error)) return std::nullopt;
    // A fresh nonce for each blob: GCM loses its protection when one repeats under the same key,
    // and the key stays the same between calls.
    std::array<unsigned char, NONCE_LEN> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(NONCE_LEN)) != 1) {
        set_error(error, "no random bytes for the nonce");
        return std::nullopt;
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    std::string blob(MAGIC, MAGIC_LEN);
    blob.append(reinterpret_cast<const char*>(nonce.data()), NONCE_LEN);
    const size_t body = blob.size();
    // Grown to full size, text and tag included, before `out` is taken, since a resize may move
    // the buffer.
    blob.resize(body + plain.size() + TAG_LEN);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    int len = 0;
    int fin = 0;
    // The order is GCM's: key and nonce, associated data (null output), text, final, and only then
    // the tag. EVP lengths are int, hence the size limit. The second update overwrites len, so the
    // sum counts text bytes alone.
    const bool ok =
        ctx && plain.size() < static_cast<size_t>(INT32_MAX) &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC),
                          static_cast<int>(MAGIC_LEN)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + body, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + body + len, &fin) == 1 &&
        static_cast<size_t>(len + fin) == plain.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN),
                            out + body + plain.size()) == 1;
    if (!ok) {
        set_error(error, "encryption failed");
        return std::nullopt;
    }
    return blob;
}

// Only reads: without a usable key the answer is nothing and no key is made, as a new one could
// not open an existing blob.
std::optional<std::string> unprotect_bytes(std::string_view blob) {
    // Fewer than 36 bytes would make the unsigned cipher_len below wrap round.
    if (blob.size() < MAGIC_LEN + NONCE_LEN + TAG_LEN ||
        blob.substr(0, MAGIC_LEN) != std::string_view(MAGIC, MAGIC_LEN))
        return std::nullopt;
    const fs::path dir = key_dir();
    if (dir.empty()) return std::nullopt;
    Key key;
    if (read_key(dir / KEY_FILE_NAME, key) != KeyRead::Ok) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = in + MAGIC_LEN;
    const unsigned char* cipher = nonce + NONCE_LEN;
    const size_t cipher_len = blob.size() - MAGIC_LEN - NONCE_LEN - TAG_LEN;
    std::array<unsigned char, TAG_LEN> tag{};
    std::memcpy(tag.data(), cipher + cipher_len, TAG_LEN);
    std::string plain(cipher_len, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    // The update writes text to `plain` before anything is verified; EVP_DecryptFinal_ex alone
    // compares the tag, so the tag must be set before it. A changed nonce, ciphertext or tag, or
    // another key, fails there.
    const bool ok =
        ctx && cipher_len < static_cast<size_t>(INT32_MAX) &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC),
                          static_cast<int>(MAGIC_LEN)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_len)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1;
    // Unverified text may already stand in `plain`, so it is wiped, not handed out.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace talvo::platform
