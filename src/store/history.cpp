// The dictation history (stats.json, capped) and the saved meetings (meetings.json, never
// capped).
#include <mutex>

#include "core/log.h"
#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/record_files.h"

namespace talvo {

namespace {

// The newest MAX_STATS_RECORDS elements of `records`, oldest first.
Json capped(const Json& records) {
    // A history at exactly the cap is returned whole; only a longer one loses records.
    if (records.size() <= MAX_STATS_RECORDS) return records;
    Json out = Json::array();
    // Records are stored oldest first, so counting back from the end drops the oldest: with two
    // records over the cap, the first two go.
    for (auto it = records.end() - static_cast<std::ptrdiff_t>(MAX_STATS_RECORDS);
         it != records.end(); ++it)
        out.push_back(*it);
    return out;
}

// "2026-12-21 07:39" for a record's date and time; empty when either is not text.
std::string spoken_at(const Json& record) {
    if (!record.is_object()) return {};
    const auto date = record.find("date");
    const auto time = record.find("time");
    if (date == record.end() || time == record.end() || !date->is_string() || !time->is_string())
        return {};
    // Callers compare these strings as plain text, which matches time order only while the year
    // comes first and each part is zero-padded.
    return date->get<std::string>() + " " + time->get<std::string>();
}

// The caller holds stats_lock and passes the state its own read found under that lock; Unreadable
// makes save_json_file set the old file aside before writing.
void write_stats(const Json& records, FileState existing) {
    // Anything but an array would read back as Unreadable, so the stored file is left alone.
    if (!records.is_array()) return;
    std::string ignored;
    save_json_file(data_file(STATS_FILE), capped(records), existing, &ignored);
}

}  // namespace

Json load_stats() {
    try {
        std::lock_guard lock(stats_lock());
        JsonRead read = read_json_file(data_file(STATS_FILE), JsonKind::Array);
        return read.state == FileState::Ok ? std::move(read.value) : Json::array();
    } catch (...) {
        return Json::array();
    }
}

void save_stats(const Json& records) {
    try {
        std::lock_guard lock(stats_lock());
        // The file is read only for its state; its records are replaced, not merged.
        write_stats(records, read_json_file(data_file(STATS_FILE), JsonKind::Array).state);
    } catch (...) {
        // A history that cannot be written loses its newest record, without a log line.
    }
}

void append_transcription(const Json& record) {
    try {
        // The lock spans read and write, so two appends cannot both start from the same list and
        // lose a record.
        std::lock_guard lock(stats_lock());
        JsonRead read = read_json_file(data_file(STATS_FILE), JsonKind::Array);
        Json records = read.state == FileState::Ok ? std::move(read.value) : Json::array();
        records.push_back(record);
        write_stats(records, read.state);
    } catch (...) {
    }
}

void insert_transcription(const Json& record) {
    try {
        std::lock_guard lock(stats_lock());
        JsonRead read = read_json_file(data_file(STATS_FILE), JsonKind::Array);
        Json records = read.state == FileState::Ok ? std::move(read.value) : Json::array();
        const std::string at = spoken_at(record);
        auto place = records.end();
        // Walks back from the newest record past the later ones. For 07:39 among 07:30, 07:39 and
        // 07:45, the place is before 07:45, behind the equal one. A record without date or time
        // goes to the end.
        while (!at.empty() && place != records.begin()) {
            const std::string before = spoken_at(*(place - 1));
            // A neighbour without a readable time stops the walk, since the order beyond it cannot
            // be judged.
            if (before.empty() || before <= at) break;
            --place;
        }
        records.insert(place, record);
        // With a full history, a record placed first is the one the cap drops again.
        write_stats(records, read.state);
    } catch (...) {
    }
}

Json load_meetings() {
    try {
        std::lock_guard lock(meetings_lock());
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        return read.state == FileState::Ok ? std::move(read.value) : Json::array();
    } catch (...) {
        return Json::array();
    }
}

bool append_meeting(const Json& record) {
    try {
        std::lock_guard lock(meetings_lock());
        JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
        Json meetings = read.state == FileState::Ok ? std::move(read.value) : Json::array();
        meetings.push_back(record);
        std::string error;
        // If an unreadable file cannot be set aside, nothing is written and the meeting counts as
        // unsaved.
        if (save_json_file(data_file(MEETINGS_FILE), meetings, read.state, &error)) return true;
        log("Meeting save: " + error);
    } catch (const std::exception& e) {
        log(std::string("Meeting save: ") + e.what());
    }
    return false;
}

}  // namespace talvo
