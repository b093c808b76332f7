#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/paths.h"

namespace talvo {

namespace {
std::mutex g_log_mutex;
}

void log(std::string_view message) {
    // The line is built before the lock, so the lock covers only the file's open, write, close.
    const std::string time = format_local_time(now_wall(), "%Y-%m-%d %H:%M:%S");
    std::string line;
    line.reserve(time.size() + message.size() + 5);
    line.append(1, '[').append(time).append("] ").append(message).append("\r\n");
    try {
        std::lock_guard lock(g_log_mutex);
        // Binary mode: the line end is written as given on every platform.
        if (std::FILE* f = std::fopen(data_file(LOG_FILE).string().c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    } catch (...) {
        // The log never reports its own failures.
    }
}

}  // namespace talvo
