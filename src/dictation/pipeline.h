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
