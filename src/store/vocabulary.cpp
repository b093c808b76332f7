/*
 * Loads and saves the vocabulary as a JSON array of strings, holding vocab_lock() whenever it
 * reads or writes the file. Loading gives all the entries or none, and an exception becomes an
 * empty result. Saving replaces the whole array, but first reads the present file to learn its
 * state, which save_json_file needs.
 */
#include "store/vocabulary.h"

#include <mutex>

#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"

namespace talvo {

namespace {

// The entries, and whether the file holds something the entries leave out (then a save sets
// the file aside first).
std::vector<std::string> read_entries(FileState* state) {
    JsonRead read = read_json_file(data_file(VOCAB_FILE), JsonKind::Array);
    *state = read.state;
    std::vector<std::string> entries;
    if (read.state != FileState::Ok) return entries;
    for (const Json& entry : read.value) {
        // One entry that is not text rejects the whole file: ["a", 5] gives no entries rather than
        // just "a", and the state tells save_vocab that the file holds more than was returned.
        if (!entry.is_string()) {
            *state = FileState::Unreadable;
            return {};
        }
        entries.push_back(entry.get<std::string>());
    }
    return entries;
}

}  // namespace

std::vector<std::string> load_vocab_entries() {
    try {
        std::lock_guard lock(vocab_lock());
        FileState state;
        return read_entries(&state);
    } catch (...) {
        return {};
    }
}

std::string load_vocab() {
    try {
        // The lock is taken and released inside this call; the joining works on the returned copy.
        const std::vector<std::string> entries = load_vocab_entries();
        std::string joined;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) joined.push_back(',');
            joined += entries[i];
        }
        return joined;
    } catch (...) {
        return {};
    }
}

bool save_vocab(const std::vector<std::string>& entries, std::string* error) {
    try {
        if (!ensure_data_dir(error)) return false;
        std::lock_guard lock(vocab_lock());
        FileState state;
        // Only the state matters here, so the entries returned are dropped.
        read_entries(&state);
        Json array = Json::array();
        for (const std::string& entry : entries) array.push_back(entry);
        return save_json_file(data_file(VOCAB_FILE), array, state, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace talvo
