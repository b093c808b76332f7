// The program's one stop, for Quit, a request of the system to end, a lost display and the end
// of a Windows session.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "meetings/meeting_recorder.h"

namespace talvo {

class MeetingRecorder;

// The hook, the streams and the workers get this long, together, to stop; a recording
// meeting's own bounded wait comes on top.
inline constexpr std::chrono::milliseconds STOP_BOUND{2000};

// On the GUI thread: the key hook stops, a recording meeting of `recorders` is finalized
// (waiting at most `meeting_wait` for its last chunks; `display_alive` false when the display
// has gone, so that it is not read again), the dictation stream closes, then every worker is
// asked to stop and joined, all but the meeting's wait within `bound`. Logs the steps. Gives
// the names of what still runs at the bound; empty when every thread has ended.
std::vector<std::string> stop_program(const std::vector<MeetingRecorder*>& recorders,
                                      bool display_alive,
                                      std::chrono::milliseconds bound = STOP_BOUND,
                                      std::chrono::milliseconds meeting_wait = QUIT_WAIT);

}  // namespace talvo
