// Push-to-talk capture: the Win+Ctrl chord, the always-on dictation stream and the
// recording buffer it fills.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/threads.h"
#include "platform/keyboard_hook.h"

namespace talvo {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr std::size_t MAX_CHUNKS = 36000;

// One callback's samples: 32-bit float, one channel, SAMPLE_RATE Hz.
using AudioBlock = std::vector<float>;
using Snapshot = std::vector<AudioBlock>;

// Who receives a finished recording, on a thread of its own: the dictation pipeline.
using TranscribeHandler = std::function<void(Snapshot blocks, double elapsed_s)>;
void set_transcribe_handler(TranscribeHandler handler);

// The hook thread's body: installs the keyboard hook and runs it until `stop`.
void run_hotkey_listener(std::stop_token stop);
// Starts the hook on a thread of its own (false when it cannot start); the stop of the
// program's workers stops it too. stop_hotkey_listener stops it first, and says whether it
// ended by `deadline`.
bool start_hotkey_listener();
bool stop_hotkey_listener(StopClock::time_point deadline);
// Stops the transition worker (a transition under way runs to its end first); whether it
// ended by `deadline`.
bool stop_transitions(StopClock::time_point deadline);
void on_press(platform::Key key);
void on_release(platform::Key key);

// The two transitions. The hook hands them to the transition worker; tests may call them.
void start_recording();
void stop_and_transcribe();

// Every block the always-on stream delivers.
void _audio_cb(const float* samples, std::size_t frames);

// Opening, closing and restarting the always-on stream: push-to-talk's hold of the one
// microphone stream that it shares with a meeting from the microphone. Any thread but the GUI
// thread (each waits for the device); never fail. A restart opens the stream again only when
// it delivers nothing, so that a meeting's audio is not cut.
void _open_dictate_stream();
void _close_dictate_stream();
void _restart_audio_stream();

// Whether a recording is on; whether the always-on stream is open.
bool is_recording();
bool dictate_stream_open();

// Returns once every transition asked for so far has run (tests use it).
void wait_for_transitions();

}  // namespace talvo
