/*
 * Tells an editor whether its file can be shown completely, and finds the latest copy that was set
 * aside. The two checks read the file under the same lock as its other users here and apply the
 * entry rules of the matching loader; an exception counts as not whole.
 */
#include "store/editor_files.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/paths.h"
#include "store/file_locks.h"
#include "store/json_file.h"

namespace talvo {

bool vocab_file_whole() {
    try {
        std::lock_guard lock(vocab_lock());
        const JsonRead read = read_json_file(data_file(VOCAB_FILE), JsonKind::Array);
        // A missing file counts as whole, since there is nothing the editor could leave out.
        if (read.state != FileState::Ok) return read.state == FileState::Missing;
        for (const Json& entry : read.value)
            if (!entry.is_string()) return false;
        return true;
    } catch (...) {
        return false;
    }
}

bool corrections_file_whole() {
    try {
        std::lock_guard lock(corrections_lock());
        const JsonRead read = read_json_file(data_file(CORRECTIONS_FILE), JsonKind::Object);
        if (read.state != FileState::Ok) return read.state == FileState::Missing;
        for (const auto& [wrong, right] : read.value.items())
            if (wrong.empty() || !right.is_string()) return false;
        return true;
    } catch (...) {
        return false;
    }
}

std::string newest_set_aside(std::string_view file) {
    const std::string prefix = std::string(file) + ".unreadable-";
    std::string newest;
    std::error_code ec;
    // An error opening or advancing the listing ends the loop and keeps the best name found so
    // far.
    for (std::filesystem::directory_iterator it(DATA_DIR(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Names are compared as text, so "newest" relies on the time suffix sorting in time order.
        if (name.compare(0, prefix.size(), prefix) == 0 && name > newest) newest = std::move(name);
    }
    return newest;
}

}  // namespace talvo
