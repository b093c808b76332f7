// Waiting for the always-on stream's first blocks. A sound server's idle virtual microphone may
// hand over its first fragment only after its current sleep (up to 2 s); a real microphone
// starts at once. Tests that time a take against the stream wait for this first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dictation/capture.h"

namespace talvo::test {

// Short recordings until one holds a block; false when none did within `limit`. The handler of
// finished recordings is left unset.
inline bool wait_for_stream_blocks(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::size_t blocks = 0;
    set_transcribe_handler([&](Snapshot s, double) {
        std::lock_guard lock(m);
        blocks = s.size();
        done = true;
        cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool delivered = false;
    while (!delivered && std::chrono::steady_clock::now() < deadline) {
        start_recording();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop_and_transcribe();
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
        delivered = done && blocks > 0;
        done = false;
    }
    set_transcribe_handler(nullptr);
    return delivered;
}

}  // namespace talvo::test
