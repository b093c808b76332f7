#include "store/json_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/file_io.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {

void prune_set_aside(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            copies.push_back(it->path());
    }
    if (copies.size() <= static_cast<size_t>(KEEP_SET_ASIDE)) return;
    std::sort(copies.begin(), copies.end());
    for (size_t i = 0; i + KEEP_SET_ASIDE < copies.size(); ++i) fs::remove(copies[i], ec);
}

// The program's temporary files: "." + the target's name + TEMP_MARKER + 8 hex digits. The
// leading dot and the marker keep them apart from every file a user would name.
constexpr std::string_view TEMP_MARKER = ".talvo-save-";

std::string temp_prefix(const fs::path& path) {
    return "." + path.filename().string() + std::string(TEMP_MARKER);
}

std::string random_hex8() {
    thread_local std::mt19937 rng{
        std::random_device{}() ^
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rng()));
    return buf;
}

// A save killed between writing its temporary file and renaming it leaves the temporary file
// behind. Those older than a minute belong to no save still running (of this process or
// another) and are removed; nothing else is ever touched.
void remove_stale_temporaries(const fs::path& path) {
    const std::string prefix = temp_prefix(path);
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code entry_ec;
        const auto written = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && written < cutoff && it->is_regular_file(entry_ec))
            fs::remove(it->path(), entry_ec);
    }
}

}  // namespace

std::optional<std::string> read_file_bytes(const fs::path& path, bool* missing) {
    if (missing) *missing = false;
    try {
        std::error_code ec;
        const fs::file_status st = fs::status(path, ec);
        if (st.type() == fs::file_type::not_found) {
            if (missing) *missing = true;
            return std::nullopt;
        }
        if (ec || !fs::is_regular_file(st)) return std::nullopt;
        return platform::read_whole_file(path);
    } catch (...) {
        return std::nullopt;
    }
}

JsonRead read_json_file(const fs::path& path, JsonKind kind) {
    bool missing = false;
    std::optional<std::string> bytes = read_file_bytes(path, &missing);
    if (!bytes) return {missing ? FileState::Missing : FileState::Unreadable, nullptr};
    std::optional<Json> value = parse_json(*bytes, kind);
    if (!value) return {FileState::Unreadable, nullptr};
    return {FileState::Ok, std::move(*value)};
}

bool write_file_atomic(const fs::path& path, const std::string& bytes, std::string* error) {
    try {
        // The bytes go to a new file beside the target, flushed to the disk, which is then
        // renamed over the target: until then the old file stays untouched, and a link in the
        // target's place is itself replaced, never the file it points to.
        std::string failure;
        fs::path temp;
        for (int attempt = 0; attempt < 8; ++attempt) {
            temp = path.parent_path() / (temp_prefix(path) + random_hex8());
            bool missing_folder = false, exists = false;
            failure = platform::write_new_file(temp, bytes, &missing_folder, &exists);
            if (failure.empty() || (!exists && !missing_folder)) break;
            // The data directory was deleted meanwhile: it is made again.
            if (missing_folder && !platform::make_private_dir(path.parent_path()).empty()) break;
        }
        if (failure.empty()) failure = platform::replace_file(temp, path);
        if (!failure.empty()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            if (error) *error = failure;
            return false;
        }
        remove_stale_temporaries(path);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool set_aside(const fs::path& path, std::string* error) {
    try {
        const fs::path dir = path.parent_path();
        const std::string prefix = path.filename().string() + ".unreadable-";
        const std::string stamp = utc_stamp(now_wall());
        std::error_code ec;
        fs::path target = dir / (prefix + stamp);
        for (int i = 1; fs::exists(target, ec) && i < 1000; ++i) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%03d", i);
            target = dir / (prefix + stamp + suffix);
        }
        fs::rename(path, target, ec);
        // A file that went away in the meantime has nothing left to keep.
        if (ec == std::errc::no_such_file_or_directory) return true;
        if (ec) {
            if (error) *error = "cannot set the unreadable file aside: " + ec.message();
            return false;
        }
        prune_set_aside(dir, prefix);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = std::string("cannot set the unreadable file aside: ") + e.what();
        return false;
    }
}

bool save_json_file(const fs::path& path, const Json& value, FileState existing,
                    std::string* error) {
    std::string text;
    try {
        text = dump_json(value);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    if (existing == FileState::Unreadable && !set_aside(path, error)) return false;
    return write_file_atomic(path, text, error);
}

}  // namespace talvo
