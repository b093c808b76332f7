/*
 * Writes recordings as single files into a folder of the data directory and lists, loads and
 * removes them. write_take does the work for both keeping functions: it joins header and body,
 * writes the file under kept_takes_lock(), and then either marks the name as in flight or prunes
 * the older takes. Listing reads only the head of a file and loading reads the whole, but both go
 * through parse_header and so share one test of the format. The functions ending in _locked expect
 * the caller to hold the lock. Names carry the UTC stamp, so order by name is order by age.
 */
#include "store/kept_takes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/file_io.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/json_style.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MAGIC = "TALVO-TAKE 1\n";
constexpr std::string_view PREFIX = "take-";
constexpr std::string_view SUFFIX = ".take";
// Longer than any header the program writes.
constexpr std::size_t MAX_HEADER = 1024;

// The takes of this run whose request is under way; guarded by kept_takes_lock().
std::set<std::string> g_in_flight;

fs::path takes_dir() {
    return DATA_DIR() / KEPT_TAKES_DIR;
}

// Callers join the name to the takes folder, so a name with a separator is refused to keep the
// path inside it. The strict comparison wants something between the two ends: both are 5
// characters, so "take-.take" with its 10 is refused.
bool take_name(const std::string& name) {
    return name.size() > PREFIX.size() + SUFFIX.size() && name.starts_with(PREFIX) &&
           name.ends_with(SUFFIX) && name.find_first_of("/\\") == std::string::npos;
}

// body_offset counts from the start of the file, past the magic line and the JSON line.
struct Header {
    KeptTake take;
    std::size_t body_offset = 0;
    std::size_t wav_bytes = 0;
};

// The take a file's first bytes describe, when they are a take's.
std::optional<Header> parse_header(const std::string& head, std::uintmax_t file_size) {
    if (!head.starts_with(MAGIC)) return std::nullopt;
    // The search starts behind the magic, which ends in a line feed of its own. A head without a
    // second line feed, such as one cut off at MAX_HEADER, is no take.
    const std::size_t end = head.find('\n', MAGIC.size());
    if (end == std::string::npos) return std::nullopt;
    std::optional<Json> meta =
        parse_json(head.substr(MAGIC.size(), end - MAGIC.size()), JsonKind::Object);
    if (!meta) return std::nullopt;
    const Json& m = *meta;
    // The const operator[] must not be given an absent key, so contains comes first here and in
    // the tests below.
    auto text = [&m](const char* key) { return m.contains(key) && m[key].is_string(); };
    // All members are checked before the first get, which would throw on a wrong type. The
    // unsigned test refuses a negative or fractional size.
    if (!text("date") || !text("time") || !text("language") || !m.contains("elapsed_s") ||
        !m["elapsed_s"].is_number() || !m.contains("wav_bytes") ||
        !m["wav_bytes"].is_number_unsigned())
        return std::nullopt;
    Header h;
    h.take.date = m["date"].get<std::string>();
    h.take.time = m["time"].get<std::string>();
    h.take.language = m["language"].get<std::string>();
    h.take.elapsed_s = m["elapsed_s"].get<double>();
    h.wav_bytes = m["wav_bytes"].get<std::size_t>();
    h.body_offset = end + 1;
    // The negated comparison refuses NaN as well as negative seconds. The sizes must match
    // exactly, so a truncated or lengthened file is no take: with the body at offset 120 and 1000
    // bytes of WAV, only a file of 1120 bytes passes.
    if (!(h.take.elapsed_s >= 0.0) || h.wav_bytes < 44 || file_size != h.body_offset + h.wav_bytes)
        return std::nullopt;
    return h;
}

std::optional<Header> read_header(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link in the folder is not listed even when it
    // points to a take. An absent file fails here too.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string head(MAX_HEADER, '\0');
    // A file shorter than the buffer ends the read early; gcount then gives the bytes really read,
    // and the resize cuts off the zero padding.
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::optional<Header> h = parse_header(head, size);
    if (!h) return std::nullopt;
    const std::string& name = path.filename().string();
    h->take.name = name;
    // The body begins as a WAV file does.
    if (head.size() < h->body_offset + 4 || head.compare(h->body_offset, 4, "RIFF") != 0)
        return std::nullopt;
    return h;
}

std::vector<KeptTake> list_locked() {
    std::vector<KeptTake> takes;
    std::error_code ec;
    // With the error_code forms a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (fs::directory_iterator it(takes_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!take_name(name)) continue;
        if (std::optional<Header> h = read_header(it->path())) takes.push_back(h->take);
    }
    std::sort(takes.begin(), takes.end(),
              [](const KeptTake& a, const KeptTake& b) { return a.name < b.name; });
    return takes;
}

// The takes listed: all but those whose request is under way in this run.
std::vector<KeptTake> listed_locked() {
    std::vector<KeptTake> takes = list_locked();
    std::erase_if(takes, [](const KeptTake& t) { return g_in_flight.contains(t.name); });
    return takes;
}

// Both limits are inclusive: ten takes of 360 seconds make exactly 3600 and are still within them.
bool over_limits(const std::vector<KeptTake>& takes) {
    double seconds = 0.0;
    for (const KeptTake& t : takes) seconds += t.elapsed_s;
    return takes.size() > MAX_KEPT_TAKES || seconds > MAX_KEPT_SECONDS;
}

// Drops the oldest takes listed while there are too many or too long, never `newest`. A take in
// flight neither counts nor goes: should its text come back, it takes no kept one with it.
void prune_locked(const std::string& newest) {
    std::vector<KeptTake> takes = listed_locked();
    double seconds = 0.0;
    for (const KeptTake& t : takes) seconds += t.elapsed_s;
    std::size_t count = takes.size();
    // The list is oldest first and the loop stops once both limits hold. With 11 takes of 100
    // seconds, the first one goes, and 10 takes with 1000 seconds end the loop.
    for (const KeptTake& t : takes) {
        if (count <= MAX_KEPT_TAKES && seconds <= MAX_KEPT_SECONDS) break;
        // A new take that is longer than the whole limit therefore stays, although all the others
        // may go for it.
        if (t.name == newest) continue;
        std::error_code ec;
        // Only a file that really went is subtracted; if one cannot be removed, the next older
        // take goes in its place.
        if (fs::remove(takes_dir() / t.name, ec)) {
            --count;
            seconds -= t.elapsed_s;
        }
    }
}

}  // namespace

namespace {

std::string write_take(const std::string& wav, WallTime when, double elapsed_s,
                       const std::string& language, bool in_flight, std::string* error) {
    try {
        Json meta = Json::object();
        meta["date"] = format_local_time(when, "%Y-%m-%d");
        meta["time"] = format_local_time(when, "%H:%M");
        meta["elapsed_s"] = elapsed_s;
        meta["language"] = language;
        // parse_header compares the file's length with this number, so it must be the size of
        // exactly the bytes appended below.
        meta["wav_bytes"] = wav.size();
        std::string bytes(MAGIC);
        // An indent of -1 puts the JSON on one line, and line feeds inside strings are escaped, so
        // the next line feed in the file is the end of the header.
        bytes += meta.dump(-1, ' ', true, Json::error_handler_t::replace);
        bytes += '\n';
        bytes += wav;

        std::lock_guard lock(kept_takes_lock());
        const fs::path dir = takes_dir();
        std::error_code ec;
        platform::make_private_dir(dir);
        const std::string stamp = utc_stamp(when);
        std::string name = std::string(PREFIX) + stamp + std::string(SUFFIX);
        // The second take with the same stamp gets "_001", the third "_002". The lock is held from
        // this test until the write, so no other function here can use the name in between.
        for (int i = 1; fs::exists(dir / name, ec) && i < 1000; ++i) {
            char suffix[16];
            // "_" sorts after ".", so a second take of one millisecond lists after the first.
            std::snprintf(suffix, sizeof suffix, "_%03d", i);
            name = std::string(PREFIX) + stamp + suffix + std::string(SUFFIX);
        }
        if (!write_file_atomic(dir / name, bytes, error)) return {};
        // The name enters the set under the same lock as the write, so no listing can show the
        // file before it counts as in flight. Pruning for such a take waits until settle_take.
        if (in_flight)
            g_in_flight.insert(name);
        else
            prune_locked(name);
        return name;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return {};
    }
}

}  // namespace

std::string keep_take(const std::string& wav, WallTime when, double elapsed_s,
                      const std::string& language, std::string* error) {
    return write_take(wav, when, elapsed_s, language, false, error);
}

std::string keep_take_in_flight(const std::string& wav, WallTime when, double elapsed_s,
                                const std::string& language, std::string* error) {
    return write_take(wav, when, elapsed_s, language, true, error);
}

void settle_take(const std::string& name) {
    try {
        std::lock_guard lock(kept_takes_lock());
        // Nothing is erased when the take was settled or discarded before, and then there is
        // nothing to prune.
        if (g_in_flight.erase(name) == 0) return;
        prune_locked(name);
    } catch (...) {
    }
}

std::vector<KeptTake> list_kept_takes() {
    try {
        std::lock_guard lock(kept_takes_lock());
        std::vector<KeptTake> takes = listed_locked();
        // Takes that an earlier run left in flight come on top of those it kept.
        if (over_limits(takes)) {
            // back() is valid because an empty list is never over the limits, and it is the newest
            // take by name.
            prune_locked(takes.back().name);
            takes = listed_locked();
        }
        return takes;
    } catch (...) {
        return {};
    }
}

std::optional<KeptAudio> load_kept_take(const std::string& name) {
    try {
        if (!take_name(name)) return std::nullopt;
        std::lock_guard lock(kept_takes_lock());
        const fs::path path = takes_dir() / name;
        std::optional<std::string> bytes = read_file_bytes(path);
        if (!bytes) return std::nullopt;
        std::optional<Header> h =
            parse_header(bytes->substr(0, std::min(bytes->size(), MAX_HEADER)), bytes->size());
        // The compare stays inside the bytes: parse_header has matched the file's length to the
        // offset plus a body of at least 44 bytes.
        if (!h || bytes->compare(h->body_offset, 4, "RIFF") != 0) return std::nullopt;
        h->take.name = name;
        return KeptAudio{h->take, bytes->substr(h->body_offset)};
    } catch (...) {
        return std::nullopt;
    }
}

bool discard_take(const std::string& name, std::string* error) {
    try {
        if (!take_name(name)) {
            if (error) *error = "not a kept take";
            return false;
        }
        std::lock_guard lock(kept_takes_lock());
        // The flight ends before the file is touched, so a take whose removal fails shows up in
        // the list again.
        g_in_flight.erase(name);
        const fs::path path = takes_dir() / name;
        if (!read_header(path)) {
            std::error_code ec;
            // A file that is already gone counts as discarded; anything else under that name is
            // left there and reported.
            if (!fs::exists(fs::symlink_status(path, ec))) return true;
            if (error) *error = "not a kept take";
            return false;
        }
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) {
            if (error) *error = ec.message();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace talvo
