/*
 * Keeps a running meeting's record in a file of its own and moves records left behind into the
 * meetings file. Journal files are read, written and removed under kept_takes_lock(), the meetings
 * file under meetings_lock(). Recovery takes the journals one by one: read, append unless an equal
 * record is there, and only then remove. A failure at one step leaves the journal for a later run.
 */
#include "store/meeting_journal.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PREFIX = "meeting-";
constexpr std::string_view SUFFIX = "-journal.json";

// The journals of the data directory by name; the names hold the meetings' starts, so this is
// also the order in which the meetings began.
std::vector<std::string> journal_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(DATA_DIR(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_meeting_journal_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Added and AlreadyThere both mean that the meetings file holds the record, so the journal may go;
// with Failed it must stay.
enum class Appended { Added, AlreadyThere, Failed };

// Under the meetings file's lock, as append_meeting does; a record equal to one the file holds
// is not added again.
Appended append_once(const Json& record) {
    // The lock covers reading, searching and saving, so a record added by another holder of the
    // lock cannot be overwritten by an older copy of the array.
    std::lock_guard lock(meetings_lock());
    JsonRead read = read_json_file(data_file(MEETINGS_FILE), JsonKind::Array);
    // Without a readable array the record starts a new one; the state read is handed to
    // save_json_file along with it.
    Json meetings = read.state == FileState::Ok ? std::move(read.value) : Json::array();
    if (std::find(meetings.begin(), meetings.end(), record) != meetings.end())
        return Appended::AlreadyThere;
    meetings.push_back(record);
    std::string error;
    if (save_json_file(data_file(MEETINGS_FILE), meetings, read.state, &error))
        return Appended::Added;
    log("Meeting save: " + error);
    return Appended::Failed;
}

}  // namespace

std::string meeting_journal_name(const std::string& meeting_id) {
    return std::string(PREFIX) + meeting_id + std::string(SUFFIX);
}

// The name is joined to the data directory, so separators are refused, and the part between prefix
// and suffix must not be empty.
bool is_meeting_journal_name(const std::string& name) {
    return name.size() > PREFIX.size() + SUFFIX.size() && name.starts_with(PREFIX) &&
           name.ends_with(SUFFIX) && name.find_first_of("/\\") == std::string::npos;
}

bool save_meeting_journal(const std::string& name, const Json& record, std::string* error) {
    try {
        if (!is_meeting_journal_name(name)) {
            if (error) *error = "not a journal's name";
            return false;
        }
        const std::string text = dump_json(record);
        std::lock_guard lock(kept_takes_lock());
        return write_file_atomic(data_file(name), text, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

void remove_meeting_journal(const std::string& name) {
    if (!is_meeting_journal_name(name)) return;
    try {
        std::lock_guard lock(kept_takes_lock());
        std::error_code ec;
        fs::remove(data_file(name), ec);
    } catch (...) {
    }
}

int recover_meeting_journals(const std::function<bool(const std::string&)>& in_use) {
    int recovered = 0;
    std::vector<std::string> names;
    try {
        names = journal_names();
    } catch (...) {
        return 0;
    }
    for (const std::string& name : names) {
        // The try stands inside the loop, so an exception from one journal does not keep the
        // others from being recovered.
        try {
            if (in_use && in_use(name)) continue;
            JsonRead read;
            {
                // The lock is released before append_once takes meetings_lock(). Holding both here
                // would reverse the order in which tidy_meeting_parts takes them and could
                // deadlock. remove_meeting_journal also takes this lock itself.
                std::lock_guard lock(kept_takes_lock());
                read = read_json_file(data_file(name), JsonKind::Object);
            }
            if (read.state == FileState::Missing) continue;
            if (read.state != FileState::Ok) {
                log("Meeting journal unreadable, left in place: " + name);
                continue;
            }
            const Appended appended = append_once(read.value);
            if (appended == Appended::Failed) continue;
            // Removing the journal before the append had succeeded could lose the only copy of the
            // record.
            remove_meeting_journal(name);
            if (appended == Appended::Added) {
                log("Meeting recovered: " + name);
                ++recovered;
            } else {
                log("Meeting journal removed, its meeting was saved: " + name);
            }
        } catch (const std::exception& e) {
            log("Meeting journal " + name + ": " + e.what());
        }
    }
    return recovered;
}

}  // namespace talvo
