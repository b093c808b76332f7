/*
 * Stores untranscribed samples as bare bytes without a header, and edits the saved record that
 * refers to them. The sample files are guarded by kept_takes_lock and a test of the name, the
 * meetings file by meetings_lock. update_meeting_with_part does not touch the sample file, so
 * changing the record and removing the file are separate calls.
 */
#include "store/meeting_parts.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {

bool part_name(const std::string& name) {
    // 12 is the length of "meeting-" plus ".pcm", so something must stand between them.
    return name.size() > 12 && name.starts_with("meeting-") && name.ends_with(".pcm") &&
           name.find_first_of("/\\") == std::string::npos;
}

// Tolerates records of other shapes: one without a "missing" array, or with entries that are not
// objects, simply does not match.
bool names_part(const Json& record, const std::string& name) {
    if (!record.is_object()) return false;
    const auto it = record.find("missing");
    if (it == record.end() || !it->is_array()) return false;
    for (const Json& part : *it)
        if (part.is_object() && part.contains("file") && part["file"] == name) return true;
    return false;
}

}  // namespace

std::string missing_part_name(const std::string& meeting_id, int chunk) {
    return "meeting-" + meeting_id + "-part-" + std::to_string(chunk) + ".pcm";
}

bool save_missing_part(const std::string& name, const std::vector<int16_t>& samples,
                       std::string* error) {
    try {
        if (!part_name(name)) {
            if (error) *error = "not a part's name";
            return false;
        }
        std::string bytes;
        bytes.reserve(samples.size() * 2);
        for (int16_t s : samples) {
            // Going through uint16_t makes the shift bring in zeros instead of copies of the sign:
            // -2 becomes 0xFFFE and is written as FE FF.
            const auto u = static_cast<uint16_t>(s);
            bytes += static_cast<char>(u & 0xff);
            bytes += static_cast<char>(u >> 8);
        }
        std::lock_guard lock(kept_takes_lock());
        return write_file_atomic(data_file(name), bytes, error, true);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

std::optional<std::vector<int16_t>> load_missing_part(const std::string& name) {
    try {
        if (!part_name(name)) return std::nullopt;
        std::lock_guard lock(kept_takes_lock());
        std::optional<std::string> bytes = read_file_bytes(data_file(name));
        // An odd byte count cannot be whole samples and is refused; an empty file gives an empty
        // vector, not nothing.
        if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
        std::vector<int16_t> samples(bytes->size() / 2);
        // Each byte passes through unsigned char, because a negative plain char would fill the
        // upper byte with ones when combined. FE FF gives 0xFFFE, which is -2 again.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(
                static_cast<uint16_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                      (static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8)));
        return samples;
    } catch (...) {
        return std::nullopt;
    }
}

void remove_missing_part(const std::string& name) {
    if (!part_name(name)) return;
    try {
        std::lock_guard lock(kept_takes_lock());
        std::error_code ec;
        fs::remove(data_file(name), ec);
    } catch (...) {
    }
}

bool update_meeting_with_part(const std::string& name, const std::function<void(Json&)>& change) {
    try {
        std::lock_guard lock(meetings_lock());
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        if (read.state != FileState::Ok) return false;
        // The loop variable is a reference, so the change lands in read.value, which is then saved
        // whole. Only the first record naming the part is changed.
        for (Json& record : read.value) {
            if (!names_part(record, name)) continue;
            // Runs with meetings_lock held; if it throws, the file is not written and the result
            // is false.
            change(record);
            std::string error;
            if (save_json_file(data_file(MEETINGS_FILE), read.value, read.state, &error))
                return true;
            log("Meeting save: " + error);
            return false;
        }
        return false;
    } catch (const std::exception& e) {
        log(std::string("Meeting save: ") + e.what());
        return false;
    }
}

}  // namespace talvo
