// The loudness of the latest recorded block, 0.0 to 1.0 (0.0 outside recordings). Written by
// the dictation stream's callback and transitions, read by every waveform on the GUI thread.
#pragma once

#include <atomic>

namespace talvo {

extern std::atomic<float> current_audio_lvl;

}  // namespace talvo
