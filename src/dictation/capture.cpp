#include "dictation/capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/audio_level.h"
#include "core/clock.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/microphone.h"
#include "core/threads.h"
#include "dictation/chord.h"
#include "dictation/pipeline.h"

namespace talvo {

namespace {

// Recording state, guarded by the record lock; `recording` is also read without it.
std::mutex _record_lock;
std::atomic<bool> recording{false};
Snapshot audio_frames;
double recording_start_t = 0.0;  // wall-clock seconds; 0 when no start time is set

// The hook thread alone feeds the chord its events; the system's key state confirms its starts,
// and the transition worker asks it about the Windows keys while a recording runs.
Chord chord(platform::keys_reported_up);

// The dictation's hold of the microphone (0 while it holds none), guarded by its own lock.
std::mutex _dictate_stream_lock;
int _dictate_hold = 0;

std::mutex handler_lock;
TranscribeHandler transcribe_handler;

// The transition worker runs starts and stops one at a time, in the order the keys asked.
// While a recording runs it wakes every WIN_KEY_CHECK to ask whether a Windows key is still
// down, and ends the take when none is: the hook may never see that release. Its thread is
// stopped and joined with the program's workers.
class TransitionWorker {
  public:
    void post(Transition t) {
        std::lock_guard lock(mutex_);
        queue_.push_back(t);
        if (!thread_.start(
                "Transition worker", [this](std::stop_token stop) { run(stop); }, true))
            queue_.clear();  // the program stops: nothing more is recorded
        wake_.notify_one();
        if (queue_.empty()) idle_.notify_all();
    }

    // Returns once the queue is done, or the thread has stopped.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !thread_.running(); });
    }

    bool stop(StopClock::time_point deadline) { return thread_.join_until(deadline); }

  private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!wait_for_work(lock, stop)) break;
            Transition t = queue_.front();
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            if (t == Transition::Start)
                start_recording();
            else
                stop_and_transcribe();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
        queue_.clear();
        idle_.notify_all();
    }

    // Returns true once a transition is queued, checking the Windows keys meanwhile while a
    // recording runs; false when the stop is asked for first.
    bool wait_for_work(std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
        const auto queued = [this] { return !queue_.empty(); };
        while (!queued()) {
            if (stop.stop_requested()) return false;
            if (!is_recording()) return wake_.wait(lock, stop, queued);
            if (wake_.wait_for(lock, stop, WIN_KEY_CHECK, queued)) return true;
            if (stop.stop_requested()) return false;
            busy_ = true;
            lock.unlock();
            if (chord.check_win_keys() == Transition::Stop && is_recording()) {
                log("Hotkey: no Windows key is down, though the hook saw no release; the "
                    "recording ends");
                stop_and_transcribe();
            }
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
        return true;
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable_any idle_;
    std::deque<Transition> queue_;
    bool busy_ = false;
    OwnedThread thread_;
};

TransitionWorker& transition_worker() {
    // Never destroyed: its thread is joined by the stop, and one left past the stop's bound
    // may still use it until the process ends.
    static auto* worker = new TransitionWorker;
    return *worker;
}

// The keyboard hook's thread, for the life of the process until the stop.
OwnedThread& hotkey_thread() {
    static auto* thread = new OwnedThread;
    return *thread;
}

}  // namespace

void set_transcribe_handler(TranscribeHandler handler) {
    std::lock_guard lock(handler_lock);
    transcribe_handler = std::move(handler);
}

void run_hotkey_listener(std::stop_token stop) {
    platform::KeyHandlers handlers;
    handlers.on_press = on_press;
    handlers.on_release = on_release;
    handlers.on_ready = [] { log("Hotkey listener active — Win+Ctrl"); };
    std::string error = platform::run_keyboard_hook(handlers, stop);
    if (error.empty() && stop.stop_requested())
        log("Hotkey listener stopped");
    else
        log("Hotkey error: " + (error.empty() ? std::string("the hook stopped") : error));
}

bool start_hotkey_listener() {
    return hotkey_thread().start("run_hotkey_listener", run_hotkey_listener, true);
}

bool stop_hotkey_listener(StopClock::time_point deadline) {
    return hotkey_thread().join_until(deadline);
}

bool stop_transitions(StopClock::time_point deadline) {
    return transition_worker().stop(deadline);
}

void on_press(platform::Key key) {
    if (chord.press(key) == Transition::Start) transition_worker().post(Transition::Start);
}

void on_release(platform::Key key) {
    if (chord.release(key) == Transition::Stop) transition_worker().post(Transition::Stop);
}

void wait_for_transitions() {
    transition_worker().wait_idle();
}

void start_recording() {
    {
        std::lock_guard lock(_record_lock);
        if (recording.load()) return;
        audio_frames.clear();
        current_audio_lvl.store(0.0f);
        recording_start_t = now_wall_seconds();
        recording.store(true);
    }
    set_overlay_state("recording");
}

void stop_and_transcribe() {
    Snapshot snapshot;
    double elapsed = 0.0;
    {
        std::lock_guard lock(_record_lock);
        if (!recording.load()) return;
        recording.store(false);
        current_audio_lvl.store(0.0f);
        elapsed = recording_start_t > 0.0 ? now_wall_seconds() - recording_start_t : 0.0;
        // Nothing reads the buffer after the stop and the next start empties it, so the
        // snapshot takes the blocks instead of copying them.
        snapshot = std::move(audio_frames);
        audio_frames.clear();
    }
    set_overlay_state("processing");
    TranscribeHandler handler;
    {
        std::lock_guard lock(handler_lock);
        handler = transcribe_handler ? transcribe_handler : TranscribeHandler(_do_transcribe);
    }
    const bool started = start_thread(
        "_do_transcribe", [handler = std::move(handler), snapshot = std::move(snapshot),
                           elapsed]() mutable { handler(std::move(snapshot), elapsed); });
    if (!started) set_overlay_state("idle");
}

void _audio_cb(const float* samples, std::size_t frames) {
    if (!recording.load(std::memory_order_relaxed)) return;
    // The copy and the loudness are made outside the lock.
    AudioBlock block(samples, samples + frames);
    double sum = 0.0;
    for (float s : block) sum += static_cast<double>(s) * s;
    float rms = frames ? static_cast<float>(std::sqrt(sum / static_cast<double>(frames))) : 0.0f;
    float level = std::min(rms * 10.0f, 1.0f);
    std::lock_guard lock(_record_lock);
    if (!recording.load() || audio_frames.size() >= MAX_CHUNKS) return;
    audio_frames.push_back(std::move(block));
    current_audio_lvl.store(level);
}

void _open_dictate_stream() {
    {
        std::lock_guard lock(_dictate_stream_lock);
        if (_dictate_hold == 0)
            _dictate_hold = microphone().hold(
                [](const float* samples, std::size_t frames) { _audio_cb(samples, frames); },
                [](Microphone::Event event, const std::string& detail) {
                    switch (event) {
                        case Microphone::Event::opened:
                            return log("Always-on audio stream ready");
                        case Microphone::Event::open_failed:
                            return log("Audio stream error: " + detail);
                        case Microphone::Event::lost:
                            return log("Audio stream lost: " + detail);
                        case Microphone::Event::followed:
                            return log("Audio stream: following the new default input");
                        case Microphone::Event::gave_up:
                            return log("Audio stream error: " + detail);
                    }
                });
    }
    // Any thread but the GUI thread waits here for the device.
    microphone().settle();
}

void _close_dictate_stream() {
    int hold = 0;
    {
        std::lock_guard lock(_dictate_stream_lock);
        hold = std::exchange(_dictate_hold, 0);
    }
    if (hold) microphone().release(hold);
    microphone().settle();
}

void _restart_audio_stream() {
    bool held = false;
    {
        std::lock_guard lock(_dictate_stream_lock);
        held = _dictate_hold != 0;
    }
    if (!held) return _open_dictate_stream();
    microphone().restart();
    microphone().settle();
}

bool is_recording() {
    return recording.load();
}

bool dictate_stream_open() {
    std::lock_guard lock(_dictate_stream_lock);
    return _dictate_hold != 0 && microphone().open();
}

}  // namespace talvo
