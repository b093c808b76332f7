// How a meeting from the microphone takes the microphone over from push-to-talk: it closes the
// always-on dictation stream at its start and opens it again when it is over. The program's
// start-up installs the two entries; until then both do nothing.
#pragma once

#include <functional>

namespace talvo {

void set_dictation_stream_entries(std::function<void()> close, std::function<void()> open);
// Any thread; each does nothing when no entry is installed.
void close_dictation_stream();
void open_dictation_stream();

}  // namespace talvo
