/*
 * Holds the store's mutexes at namespace scope and hands out references to them, so callers in
 * different source files lock the same object. They exclude threads of this process only.
 */
#include "store/file_locks.h"

namespace talvo {

namespace {
std::mutex g_usage;
std::mutex g_stats;
std::mutex g_meetings;
std::mutex g_token;
std::mutex g_vocab;
std::mutex g_corrections;
std::mutex g_kept_takes;
}  // namespace

std::mutex& usage_lock() {
    return g_usage;
}
std::mutex& stats_lock() {
    return g_stats;
}
std::mutex& meetings_lock() {
    return g_meetings;
}
std::mutex& token_lock() {
    return g_token;
}
std::mutex& vocab_lock() {
    return g_vocab;
}
std::mutex& corrections_lock() {
    return g_corrections;
}
std::mutex& kept_takes_lock() {
    return g_kept_takes;
}

}  // namespace talvo
