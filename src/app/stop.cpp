#include "app/stop.h"

#include "core/log.h"
#include "core/threads.h"
#include "dictation/capture.h"
#include "meetings/meeting_recorder.h"

namespace talvo {

namespace {

std::string join_names(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::vector<std::string> stop_program(const std::vector<MeetingRecorder*>& recorders,
                                      bool display_alive, std::chrono::milliseconds bound,
                                      std::chrono::milliseconds meeting_wait) {
    auto deadline = StopClock::now() + bound;
    std::vector<std::string> left;
    if (!stop_hotkey_listener(deadline)) left.push_back("the key hook");

    const auto meeting_start = StopClock::now();
    for (MeetingRecorder* recorder : recorders)
        recorder->finish_before_quit(meeting_wait, display_alive);
    deadline += StopClock::now() - meeting_start;  // the meeting's wait is its own

    if (!stop_transitions(deadline)) left.push_back("the transition worker");
    // A device is closed on a worker; the workers' stop below waits for it.
    start_thread("Closing the dictation stream", _close_dictate_stream);
    for (auto& name : stop_workers(deadline)) left.push_back(std::move(name));
    if (!left.empty()) {
        log("Stop: " + join_names(left) + " did not stop within " + std::to_string(bound.count()) +
            " ms");
        return left;
    }
    log(std::string("Stopped in order: the key hook, ") +
        (recorders.empty() ? "" : "the meetings, ") + "the streams, the workers");
    return left;
}

}  // namespace talvo
