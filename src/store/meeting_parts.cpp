/*
 * Stores pieces of meeting audio as raw 16-bit samples, one file each, and keeps them in step with
 * the records in the meetings file. A record names its files in "missing"; tidy_meeting_parts
 * compares those names with the files on disk, removes files that nothing can use, and then the
 * oldest ones while the total is too large. Code that needs both locks takes meetings_lock()
 * before kept_takes_lock(). Changes to the records are made on the parsed array and saved while
 * meetings_lock() is still held.
 */
#include "store/meeting_parts.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/meeting_journal.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {

// The 12 is the length of "meeting-" (8) plus ".pcm" (4), so something must stand between them.
// Separators are refused because the name is joined to the data directory.
bool part_name(const std::string& name) {
    return name.size() > 12 && name.starts_with("meeting-") && name.ends_with(".pcm") &&
           name.find_first_of("/\\") == std::string::npos;
}

// Tolerates records of any shape: a wrong type or an absent member means that the part is not
// named.
bool names_part(const Json& record, const std::string& name) {
    if (!record.is_object()) return false;
    const auto it = record.find("missing");
    if (it == record.end() || !it->is_array()) return false;
    for (const Json& part : *it)
        if (part.is_object() && part.contains("file") && part["file"] == name) return true;
    return false;
}

// "meeting-<id>-part-<chunk>.pcm" read back into its meeting's id and chunk number.
bool split_part_name(const std::string& name, std::string* meeting_id, long* chunk) {
    if (!part_name(name)) return false;
    // For "meeting-A-part-7.pcm" the body is "A-part-7", the mark is found at 1, and the digits
    // start at 1 + 6 = 7, giving id "A" and chunk 7. Searching from the right splits at the last
    // "-part-", should the id contain one too.
    const std::string body = name.substr(8, name.size() - 8 - 4);
    const std::size_t mark = body.rfind("-part-");
    if (mark == std::string::npos || mark == 0) return false;
    const std::string digits = body.substr(mark + 6);
    // Nine digits are at most 999999999, which fits a 32-bit long, so stol below cannot overflow
    // or throw.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *meeting_id = body.substr(0, mark);
    *chunk = std::stol(digits);
    return true;
}

struct PartFile {
    std::string name;
    std::string meeting_id;
    long chunk = 0;
    std::uintmax_t size = 0;
};

// Drops the part named `name` from the record's "missing" (and the member once it is empty),
// counting it in "parts_removed".
void drop_removed_part(Json& record, const std::string& name) {
    Json& missing = record["missing"];
    for (auto it = missing.begin(); it != missing.end(); ++it) {
        if (it->is_object() && it->contains("file") && (*it)["file"] == name) {
            // Erasing invalidates the iterator, so the loop must end here.
            missing.erase(it);
            break;
        }
    }
    if (missing.empty()) record.erase("missing");
    // removed_parts gives 0 for an absent or unusable counter, so the first removal writes 1.
    record["parts_removed"] = removed_parts(record) + 1;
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
            // Low byte first, whatever the machine's byte order: the sample -2 is 0xFFFE and is
            // written as FE FF. The unsigned copy keeps the shift from dragging the sign along.
            const auto u = static_cast<uint16_t>(s);
            bytes += static_cast<char>(u & 0xff);
            bytes += static_cast<char>(u >> 8);
        }
        std::lock_guard lock(kept_takes_lock());
        return write_file_atomic(data_file(name), bytes, error);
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
        // An odd length cannot be whole 16-bit samples, so the file is refused. An empty file
        // gives an empty vector, not nullopt.
        if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
        std::vector<int16_t> samples(bytes->size() / 2);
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

int removed_parts(const Json& record) {
    if (!record.is_object()) return 0;
    const auto it = record.find("parts_removed");
    // The counter comes from a file, so anything but an integer from 1 to 999999 counts as 0; this
    // also keeps the cast to int in range.
    if (it == record.end() || !it->is_number_integer()) return 0;
    const auto n = it->get<long long>();
    return n > 0 && n < 1'000'000 ? static_cast<int>(n) : 0;
}

int tidy_meeting_parts(int retryable, const std::function<bool(const std::string&)>& running) {
    int removed = 0;
    try {
        // Held to the end, because the indexes in `named` and the array saved below are valid only
        // while nobody else changes the meetings file.
        std::lock_guard meetings(meetings_lock());
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        // An unreadable meetings file names no part that can be known: nothing is removed.
        if (read.state == FileState::Unreadable) return 0;
        Json& records = read.value;
        // Only the last `retryable` records count: with 30 records and 20 retryable, the first is
        // 10. With 20 or fewer it is 0, so all of them count.
        const std::size_t first =
            read.state == FileState::Ok && records.size() > static_cast<std::size_t>(retryable)
                ? records.size() - static_cast<std::size_t>(retryable)
                : 0;
        // Each part a retryable record names, with that record's place.
        std::map<std::string, std::size_t> named;
        // When the meetings file is missing, `named` stays empty, and a part survives the first
        // pass only through a running meeting, a journal or a failed removal.
        if (read.state == FileState::Ok)
            for (std::size_t i = first; i < records.size(); ++i) {
                const Json& record = records[i];
                if (!record.is_object() || !record.contains("missing") ||
                    !record["missing"].is_array())
                    continue;
                for (const Json& part : record["missing"])
                    if (part.is_object() && part.contains("file") && part["file"].is_string())
                        named.emplace(part["file"].get<std::string>(), i);
            }

        std::lock_guard files(kept_takes_lock());
        std::vector<PartFile> parts;
        std::error_code ec;
        for (fs::directory_iterator it(DATA_DIR(), ec), end; !ec && it != end; it.increment(ec)) {
            PartFile part;
            part.name = it->path().filename().string();
            std::error_code entry_ec;
            if (!split_part_name(part.name, &part.meeting_id, &part.chunk) ||
                !it->is_regular_file(entry_ec))
                continue;
            part.size = it->file_size(entry_ec);
            // A part whose size cannot be read still takes part in the cleanup but adds nothing to
            // the total.
            if (entry_ec) part.size = 0;
            parts.push_back(std::move(part));
        }
        // Oldest meeting first (its id is its start in UTC), each meeting's parts in order.
        std::sort(parts.begin(), parts.end(), [](const PartFile& a, const PartFile& b) {
            return std::tie(a.meeting_id, a.chunk) < std::tie(b.meeting_id, b.chunk);
        });

        auto remove_part = [&](const PartFile& part, const std::string& why) {
            std::error_code remove_ec;
            // False also when the file was already gone, so the log and the count cover only files
            // removed here.
            if (!fs::remove(data_file(part.name), remove_ec) || remove_ec) return false;
            log("Meeting part removed: " + part.name + " (" + why + ")");
            ++removed;
            return true;
        };

        std::vector<PartFile> kept;
        std::uintmax_t total = 0;
        for (PartFile& part : parts) {
            const std::string journal = meeting_journal_name(part.meeting_id);
            const bool recording = running && running(journal);
            std::error_code exists_ec;
            // While the journal exists, its record may still be recovered into the meetings file
            // and name this part, so the part has to wait.
            const bool recoverable = fs::exists(data_file(journal), exists_ec);
            if (!named.contains(part.name) && !recording && !recoverable &&
                remove_part(part, "no meeting can retry it"))
                continue;
            // Every part that stays adds to the total, including those of running meetings and
            // those whose removal failed. Only parts named by a retryable record of a meeting not
            // running may go in the second pass.
            total += part.size;
            if (!recording && named.contains(part.name)) kept.push_back(std::move(part));
        }

        bool changed = false;
        for (const PartFile& part : kept) {
            // `kept` has the order of `parts`, so the oldest meetings lose their audio first, and
            // the loop stops as soon as the total fits.
            if (total <= MAX_PARTS_BYTES) break;
            if (!remove_part(part, "the parts kept hold six hours of audio")) continue;
            // The total is unsigned; the min keeps it from wrapping below zero.
            total -= std::min(total, part.size);
            // The lookup finds an existing entry, since only named parts entered `kept`. The
            // record stops naming the file and counts the loss instead.
            drop_removed_part(records[named[part.name]], part.name);
            changed = true;
        }
        std::string error;
        // One save covers all the records changed in the loop.
        if (changed && !save_json_file(data_file(MEETINGS_FILE), records, read.state, &error))
            log("Meeting save: " + error);
    } catch (const std::exception& e) {
        log(std::string("Meeting parts: ") + e.what());
    }
    return removed;
}

bool update_meeting_with_part(const std::string& name, const std::function<void(Json&)>& change) {
    try {
        std::lock_guard lock(meetings_lock());
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        if (read.state != FileState::Ok) return false;
        for (Json& record : read.value) {
            // Only the first record naming the part is changed. When none does, nothing is saved
            // and the result is false.
            if (!names_part(record, name)) continue;
            // Runs with meetings_lock() held, so `change` should be short and stay away from
            // functions that take that lock.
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
