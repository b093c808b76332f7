/*
 * Reads the process's affinity mask and /proc figures, and turns processors and memory into a
 * number of decoders. A memory figure that cannot be read is 0, which pool_size takes as unknown,
 * not as no memory.
 */
#include "pool_size.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace talvo::local {

namespace {

// A "Name:   1234 kB" line of a /proc file, in bytes; 0 when missing.
uint64_t proc_kilobytes(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The colon keeps a longer field name with the same beginning from matching.
        if (line.rfind(name + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(name.size() + 1));
        uint64_t kb = 0;
        if (fields >> kb) return kb * 1024;
        return 0;
    }
    return 0;
}

}  // namespace

size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

uint64_t available_memory_bytes() {
    return proc_kilobytes("/proc/meminfo", "MemAvailable");
}

uint64_t anonymous_memory_bytes() {
    return proc_kilobytes("/proc/self/status", "RssAnon");
}

// With 8 processors, 6 GB available and 1 GB a decoder, 6 / 2 / 1 gives 3. With 1 GB available the
// division gives 0, which the last line raises to 1.
size_t pool_size(size_t processors, uint64_t available_bytes, uint64_t decoder_bytes) {
    size_t n = std::max<size_t>(processors, 1);
    if (available_bytes > 0 && decoder_bytes > 0)
        n = std::min<uint64_t>(n, available_bytes / 2 / decoder_bytes);
    return std::max<size_t>(n, 1);
}

}  // namespace talvo::local
