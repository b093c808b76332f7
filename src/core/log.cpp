#include "core/log.h"

#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/file_io.h"

namespace talvo {

namespace {

struct LogState {
    std::mutex mutex;
    bool closed = false;
};

LogState& log_state() {
    static auto* state = new LogState;  // used by every thread until the process ends
    return *state;
}

}  // namespace

void log(std::string_view message) {
    // The line is built before the lock, so the lock covers only the file's open, write, close.
    const std::string time = format_local_time(now_wall(), "%Y-%m-%d %H:%M:%S");
    std::string line;
    line.reserve(time.size() + message.size() + 5);
    line.append(1, '[').append(time).append("] ").append(message).append("\r\n");
    try {
        LogState& state = log_state();
        std::lock_guard lock(state.mutex);
        if (state.closed) return;
        // One write per line, to a file of the data directory itself: a link in its place is
        // replaced by a file, and a data directory deleted meanwhile is made again.
        bool missing_folder = false;
        const std::filesystem::path path = data_file(LOG_FILE);
        if (!platform::append_to_file(path, line, &missing_folder).empty() && missing_folder &&
            ensure_data_dir())
            platform::append_to_file(path, line);
    } catch (...) {
        // The log never reports its own failures.
    }
}

void close_log() {
    LogState& state = log_state();
    std::lock_guard lock(state.mutex);
    state.closed = true;
}

}  // namespace talvo
