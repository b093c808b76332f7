// The dictation pipeline: one finished recording to text in the focused application.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "dictation/capture.h"
#include "service/http_request.h"

namespace talvo {

// Runs the whole pipeline for one recording on the calling thread (a thread of its own per
// dictation): WAV body, at most two attempts of the dictation request, corrections, the day's
// count, the history, the analytics event, the dashboard refresh and the paste. Every path
// ends with the overlay at idle; never throws.
void _do_transcribe(Snapshot blocks, double elapsed_s);

// The tray message of a dictation whose take was kept after a failed transcription.
inline constexpr const char* KEPT_MESSAGE = "Transcription failed — kept on the dashboard";

// How a retry of a kept take ended: `done` with the text once it is recorded and the take's
// file removed; otherwise the take stays and `reason` says why, in words for the row.
struct RetryOutcome {
    bool done = false;
    std::string text;
    std::string reason;
};
// Sends a kept take again as a dictation request with the vocabulary and language of now, on
// the calling thread (a worker). On success it is recorded as a dictation is (the day's count,
// the history, the analytics event, the dashboard refresh) and never pasted; never throws.
RetryOutcome retry_kept_take(const std::string& name);

// The number of runs of non-white-space characters in UTF-8 text.
long long count_words(const std::string& text);

// Tests shorten the request's waits; the build uses DICTATION_TIMEOUTS.
void set_dictation_timeouts_for_tests(const Timeouts& timeouts);
Timeouts dictation_timeouts();
// Tests (and the benchmarks) receive the paste instead of the clipboard and the keys: either
// the text alone, once the step before the first key has run, or the text and that step, as
// _paste_text takes them. nullptr restores the real paste.
using PasteFn =
    std::function<std::string(const std::string& text, const std::function<void()>& before_keys)>;
void set_paste_for_tests(PasteFn paste);
void set_paste_for_tests(std::function<std::string(const std::string& text)> paste);
void set_paste_for_tests(std::nullptr_t);

}  // namespace talvo
