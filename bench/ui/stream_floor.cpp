// The floor of the idle footprint: a program that does nothing but hold the always-on
// dictation stream as talvo opens it (same rate, channels and latency), counting its blocks.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio_input.h"

int main() {
    talvo::platform::InputFormat format;
    format.rate = 16000;
    format.channels = 1;
    format.suggested_latency_s = 0.1;
    std::string error;
    static volatile std::size_t frames_seen = 0;
    auto stream = talvo::platform::open_default_input(
        format, [](const float*, std::size_t frames) { frames_seen = frames_seen + frames; },
        &error);
    if (!stream) return std::fprintf(stderr, "stream_floor: %s\n", error.c_str()), 1;
    std::printf("stream_floor: stream open\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
