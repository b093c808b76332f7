// The local service's command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "recognizer.h"

namespace talvo::local {

struct Options {
    std::filesystem::path state_dir;     // key material and the service's files
    int port = 0;                        // 0: pick a free port
    std::filesystem::path ready_file;    // JSON {"port","admin_port","pid"} once listening
    bool test_controls = false;          // the admin listener with faults and counters
    int admin_port = 0;                  // plain HTTP on loopback, with test controls only
    std::filesystem::path version_file;  // served as /vesk-durazod/version.json
    // Without a version file, the version announced there: this build's own by default, so
    // the app finds itself up to date.
    std::string announce;
    std::filesystem::path analytics_file;
    std::filesystem::path outbox_file;   // sign-in codes, one line each
    std::filesystem::path blocked_file;  // blocked addresses, one per line
    std::vector<std::string> blocked;    // more blocked addresses
    size_t max_body = 64u << 20;         // bytes
    long token_lifetime_s = 30L * 24 * 3600;
    // The host name a server certificate made at start is for; empty: localhost and
    // 127.0.0.1. (A certificate already in the state folder is kept as it is.)
    std::string server_name;
    bool recognizer = true;
    Engine engine = Engine::whisper;
    std::string whisper_model;  // a folder or a hub name; empty: DEFAULT_WHISPER_MODEL
    std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us";  // PocketSphinx's
    size_t decoders = 0;  // 0: as many as the machine holds and uses
    std::string decoder_settings = FAST_DECODER_SETTINGS;
    bool one_decoder = false;  // the service before its decoder pools (the benchmark's baseline)
};

// Parses argv; false with `*error` set on a bad command line.
bool parse_options(int argc, char** argv, Options* out, std::string* error);
const char* usage_text();

}  // namespace talvo::local
