#include "dictation/capture.h"

namespace talvo {
void set_transcribe_handler(TranscribeHandler) {}
void run_hotkey_listener() {}
void on_press(platform::Key) {}
void on_release(platform::Key) {}
void start_recording() {}
void stop_and_transcribe() {}
void _audio_cb(const float*, std::size_t) {}
void _open_dictate_stream() {}
void _close_dictate_stream() {}
void _restart_audio_stream() {}
bool is_recording() { return false; }
}  // namespace talvo
