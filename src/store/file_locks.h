// One lock for each file of the store. An operation holds its file's lock from its first read
// to the end of its last write; no operation holds two of them.
#pragma once

#include <mutex>

namespace talvo {

std::mutex& usage_lock();
std::mutex& stats_lock();
std::mutex& meetings_lock();
std::mutex& token_lock();
std::mutex& vocab_lock();
std::mutex& corrections_lock();
// The kept takes of failed dictations (the failed/ folder), a meeting's missing chunks and
// its journal.
std::mutex& kept_takes_lock();

}  // namespace talvo
