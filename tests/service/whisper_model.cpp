/*
 * Supplies the service's tests with a model folder and with spoken samples. The folder is looked
 * up under a lock, from the environment first and otherwise through the service's own resolver,
 * and once found it serves every later call in the process. Speech comes from one shell line that
 * chains two programs over files in a fresh temporary folder; the raw output is read back and
 * decoded, and the folder is removed whether or not that worked.
 */
#include "service/whisper_model.h"

#include "model_fetch.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace talvo::test {

namespace {

// The output of a shell command, and whether it succeeded.
bool run(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out->append(buf.data(), n);
    return pclose(pipe) == 0;
}

// An apostrophe closes the quotes, is escaped, and opens them again: it's becomes 'it'\''s', one
// word to the shell.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string whisper_test_model(std::string* error) {
    static std::mutex mutex;
    static std::string folder;
    // Held during the resolver's work too, so a second thread waits for the first one's folder. A
    // failure leaves `folder` empty, and the next call tries again.
    std::lock_guard lock(mutex);
    if (!folder.empty()) return folder;
    if (const char* named = std::getenv("TALVO_WHISPER_TEST_MODEL"); named && *named) {
        folder = named;
        return folder;
    }
    const auto dir = local::whisper::resolve_model(
        "openai/whisper-tiny", [](const std::string&) {}, error);
    if (!dir) return "";
    folder = dir->string();
    return folder;
}

std::vector<int16_t> spoken(const std::string& voice, const std::string& text, std::string* error) {
    char dir_template[] = "/tmp/talvo-spoken.XXXXXX";
    if (!mkdtemp(dir_template)) {
        *error = "cannot make a temporary folder";
        return {};
    }
    const std::string dir = dir_template;
    const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    std::string out;
    const bool ok =
        run("espeak-ng -v " + quoted(voice) + " -w " + quoted(wav) + " " + quoted(text) +
                " 2>&1 && sox " + quoted(wav) + " -r 16000 -b 16 -c 1 -e signed-integer -t raw " +
                quoted(raw) + " 2>&1",
            &out);
    std::vector<int16_t> samples;
    if (ok) {
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Two bytes make a sample, low byte first: 0x34 0x12 gives 0x1234. An odd last byte is
        // dropped.
        samples.resize(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                              static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (samples.empty()) *error = "espeak-ng and sox made no speech: " + out;
    return samples;
}

}  // namespace talvo::test
