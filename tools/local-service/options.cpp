/*
 * Turns the command line into an Options value in a single pass over argv, then fills in the
 * settings that were left empty. Values gather in a local copy that reaches the caller only when
 * everything was accepted, so a failed parse leaves the caller's Options as it was and sets just
 * the error text. A repeated option overrides its earlier value, except --block, which adds to a
 * list. The file defaults are built on the state folder, so they come after the check that one was
 * given.
 */
#include "options.h"

#include <cstdlib>

#include "core/version.h"

namespace talvo::local {

namespace {

// Accepts a number only when strtol consumed the whole string: "80" passes, "80x" stops at the "x"
// and is refused. `*out` is written only on success.
bool to_long(const std::string& s, long* out) {
    // strtol consumes nothing of an empty string and leaves `end` on its terminator, so without
    // this test "" would pass as 0.
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

// Kept by hand beside the parser: an option added to parse_options() needs its entry here. There
// is no help option; "--help" is refused as an unknown argument, and main() then prints this text.
const char* usage_text() {
    return "usage: talvo-local-service --state-dir DIR [--port N] [--ready-file PATH]\n"
           "         [--test-controls] [--admin-port N] [--version-file PATH] [--announce "
           "VERSION]\n"
           "         [--analytics-file PATH] [--outbox PATH] [--blocked-file PATH]\n"
           "         [--block EMAIL]... [--max-body BYTES] [--token-lifetime SECONDS]\n"
           "         [--no-recognizer] [--engine whisper|pocketsphinx] [--model NAME|DIR]\n"
           "         [--model-dir DIR] [--decoders N] [--one-decoder]\n"
           "         [--decoder-settings \"-name value ...\"] [--server-name HOST]\n";
}

bool parse_options(int argc, char** argv, Options* out, std::string* error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves the loop's `i` past it, so it is
        // not read as an option itself. It is taken whatever it looks like: in "--port --outbox"
        // the value is "--outbox", which the number check then refuses.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--test-controls") {
            o.test_controls = true;
        } else if (arg == "--no-recognizer") {
            o.recognizer = false;
        } else if (arg == "--one-decoder") {
            o.one_decoder = true;
        } else if (arg == "--state-dir" || arg == "--ready-file" || arg == "--version-file" ||
                   arg == "--analytics-file" || arg == "--outbox" || arg == "--blocked-file" ||
                   arg == "--model-dir" || arg == "--server-name" || arg == "--decoder-settings" ||
                   arg == "--announce") {
            // The value is fetched once for the whole group; exactly one of the tests below then
            // matches `arg` and stores it.
            if (!value(&v)) return false;
            if (arg == "--state-dir") o.state_dir = v;
            if (arg == "--ready-file") o.ready_file = v;
            if (arg == "--version-file") o.version_file = v;
            if (arg == "--analytics-file") o.analytics_file = v;
            if (arg == "--outbox") o.outbox_file = v;
            if (arg == "--blocked-file") o.blocked_file = v;
            if (arg == "--model-dir") o.model_dir = v;
            if (arg == "--server-name") o.server_name = v;
            if (arg == "--decoder-settings") o.decoder_settings = v;
            if (arg == "--announce") o.announce = v;
        } else if (arg == "--engine") {
            if (!value(&v)) return false;
            if (v == "whisper") {
                o.engine = Engine::whisper;
            } else if (v == "pocketsphinx") {
                o.engine = Engine::pocketsphinx;
            } else {
                *error = "--engine is whisper or pocketsphinx";
                return false;
            }
        } else if (arg == "--model") {
            if (!value(&v)) return false;
            // An empty name is refused here because an empty `whisper_model` means "not given",
            // for which main() puts in the default model.
            if (v.empty()) {
                *error = "--model needs a folder or a model name";
                return false;
            }
            o.whisper_model = v;
        } else if (arg == "--block") {
            if (!value(&v)) return false;
            o.blocked.push_back(v);
        } else if (arg == "--port" || arg == "--admin-port" || arg == "--max-body" ||
                   arg == "--token-lifetime" || arg == "--decoders") {
            if (!value(&v)) return false;
            // "-1" is a valid number to to_long(), so the sign is checked separately; the casts to
            // size_t below rely on it. Zero passes: it asks for a free port, or for a decoder
            // count chosen from the machine.
            if (!to_long(v, &n) || n < 0) {
                *error = arg + " needs a whole number";
                return false;
            }
            // 65535 is the highest TCP port; the limit also keeps the casts to int below from
            // losing digits.
            if ((arg == "--port" || arg == "--admin-port") && n > 65535) {
                *error = arg + " is not a port";
                return false;
            }
            if (arg == "--port") o.port = static_cast<int>(n);
            if (arg == "--admin-port") o.admin_port = static_cast<int>(n);
            if (arg == "--max-body") o.max_body = static_cast<size_t>(n);
            if (arg == "--token-lifetime") o.token_lifetime_s = n;
            if (arg == "--decoders") o.decoders = static_cast<size_t>(n);
        } else {
            *error = "unknown argument " + arg;
            return false;
        }
    }
    if (o.state_dir.empty()) {
        *error = "--state-dir is required";
        return false;
    }
    // An empty value counts as not given, so --outbox "" also gets the default. With --state-dir
    // /tmp/s the outbox becomes /tmp/s/outbox.txt.
    if (o.version_file.empty()) o.version_file = o.state_dir / "version.json";
    if (o.announce.empty()) o.announce = talvo::VERSION;
    if (o.analytics_file.empty()) o.analytics_file = o.state_dir / "analytics.jsonl";
    if (o.outbox_file.empty()) o.outbox_file = o.state_dir / "outbox.txt";
    if (o.blocked_file.empty()) o.blocked_file = o.state_dir / "blocked_emails";
    *out = std::move(o);
    return true;
}

}  // namespace talvo::local
