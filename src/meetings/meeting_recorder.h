// The meeting recorder: records one meeting at a time from the microphone (its share of the
// one stream that push-to-talk uses too) or from what the computer plays, cuts the capture
// into 10-second chunks that chunk threads send for transcription, and after the stop has a
// finalize thread send the rest and save the meeting. The system-audio capture is opened,
// followed and closed on the recorder's own device thread. A meeting still recording when the
// program quits is stopped and saved first; while it records, its journal holds what it would
// be saved as, for a program that ends without a quit. It owns no widget: what a page shows
// comes from its signals, all emitted on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/device_worker.h"
#include "core/microphone.h"
#include "meetings/chunk_audio.h"
#include "meetings/loopback_capture.h"
#include "meetings/meeting.h"
#include "meetings/meeting_record.h"

namespace talvo {

inline constexpr std::chrono::milliseconds TICK_INTERVAL{1000};
inline constexpr std::chrono::milliseconds CHUNK_INTERVAL{10000};
// How long quitting waits for the last chunks of the meetings still finalizing.
inline constexpr std::chrono::milliseconds QUIT_WAIT{10000};

// Whether system audio can be captured on this computer (platform::loopback_available, or a
// test's own answer). It may wait for the sound system, so it is asked on a worker.
using LoopbackAnswer = std::function<bool()>;

class MeetingRecorder : public QObject {
    Q_OBJECT
  public:
    // A meeting from the microphone shares `mic` with push-to-talk.
    explicit MeetingRecorder(Microphone& mic = microphone(), QObject* parent = nullptr);
    ~MeetingRecorder() override;

    // GUI thread. Starts a meeting from "mic" or "system"; does nothing while one records.
    // The capture is set up on the recorder's device thread: the start returns at once.
    void start(const QString& source);
    // GUI thread. Stops the recording meeting, whose finalize step then runs on a thread of
    // its own; does nothing when none records.
    void stop();

    // The tick timer's and the chunk timer's handlers (GUI thread): the chunk ends at the
    // pause nearest its end (cut_at_pause).
    void _tick();
    void _chunk_due();
    // Sends every block taken since the last cut as a chunk (GUI thread).
    void _send_chunk();
    // The capture callbacks (audio threads).
    void _audio_cb(const float* samples, std::size_t frames);
    void _loopback_cb(const int16_t* samples, std::size_t frames, int channels);
    // GUI thread: adds a text to its meeting; _append_sig brings every text here.
    void _append_text(const QString& text, const talvo::MeetingPtr& meeting, int chunk);

    // Before the program ends (GUI thread; the recorder does it itself when the application
    // is about to quit): stops a recording meeting and lets every finalize step still under
    // way finish, waiting at most `wait` for chunk requests still in flight (the meetings
    // are then saved without their texts, and the log says so). With the display gone
    // (`display_alive` false) the events of the display are not processed meanwhile, only the
    // calls posted to the GUI thread.
    void finish_before_quit(std::chrono::milliseconds wait, bool display_alive = true);

    // Asks `answer` on a worker whether system audio can be captured; the answer comes to the
    // GUI thread (loopback_answered), unless the recorder has gone by then.
    void ask_loopback(LoopbackAnswer answer);
    // Whether system audio can be captured: false until the answer has come, then the answer.
    bool LOOPBACK_AVAILABLE() const { return _loopback.value_or(false); }
    // Whether the answer has come.
    bool loopback_known() const { return _loopback.has_value(); }

    // The timers' intervals from the next start on (the defaults are TICK_INTERVAL and
    // CHUNK_INTERVAL); a test that counts the seconds itself sets them beyond its length.
    void set_intervals(std::chrono::milliseconds tick, std::chrono::milliseconds chunk);

    bool recording() const { return _recording.load(); }
    // The recording meeting's capture is set up: its format is fixed.
    bool capturing() const { return _recording.load() && !_starting; }
    // The recording meeting's counted seconds (the last meeting's after its stop).
    int elapsed() const { return _elapsed; }
    // The recording meeting, or null.
    const MeetingPtr& current_meeting() const { return _meeting; }
    // Finalize steps under way.
    int finalizing() const;
    // No finalize step and no write of the day's words under way.
    bool idle() const;
    // The level of the latest captured block, 0..1.
    float level() const { return _level.load(std::memory_order_relaxed); }

  signals:
    void _append_sig(const QString& text, const talvo::MeetingPtr& meeting, int chunk);
    // The answer of ask_loopback has come.
    void loopback_answered();
    void started();
    // A second of the recording meeting was counted.
    void elapsed_changed(int seconds);
    // A text of the recording meeting was added; `words` is the meeting's word count now.
    void text_added(const QString& text, long long words);
    // System audio could not be captured: the meeting records from the microphone.
    void fell_back_to_mic();
    void stopped();
    // A meeting's record was written (or its write failed, which the store logged).
    void saved();

  private:
    struct Workers;

    // GUI thread: the recording meeting takes its share of the microphone, into the
    // microphone blocks; `fallback` names the log line of a failure.
    void _hold_mic(bool fallback);
    void _release_mic();
    // GUI thread: what the microphone told the meeting `meeting`.
    void _mic_event(const MeetingPtr& meeting, Microphone::Event event, const std::string& detail,
                    bool fallback);
    // GUI thread: the system-audio start of `meeting` has ended, with its capture standing in
    // `format`, or without one (the fallback to the microphone, with the reason).
    void _loopback_started(const MeetingPtr& meeting, const CaptureFormat& format);
    void _fall_back_to_mic(const MeetingPtr& meeting, const std::string& error, bool at_start);
    // GUI thread: the device of the recording meeting `meeting` went away; what it gave is cut
    // off as a chunk.
    void _cut_at_switch(const MeetingPtr& meeting);
    // GUI thread: a line of the recording meeting `meeting`, at its next chunk's place.
    void _say(const MeetingPtr& meeting, const QString& line);
    // Runs `fn` on the GUI thread while the recorder exists (any thread).
    void _on_gui(std::function<void()> fn);

    // The device thread: the system-audio capture of `meeting`.
    void _start_loopback(const MeetingPtr& meeting);

    Chunk _take_blocks(CaptureFormat* format);
    // Sends `chunk` as the recording meeting's next one; nothing for an empty chunk.
    void _launch(Chunk chunk, const CaptureFormat& format);
    void _count_words_today(long long words);
    // The finalize step, on its own thread: it reads nothing of the recorder, and reaches it
    // only on the GUI thread, while it still exists.
    static void _finalize(const QPointer<MeetingRecorder>& recorder,
                          const std::shared_ptr<Workers>& workers, const MeetingPtr& meeting,
                          int elapsed, SystemAudioObjects objects);

    Microphone& _mic;
    std::optional<bool> _loopback;  // empty while ask_loopback has not answered
    QTimer _tick_timer;
    QTimer _chunk_timer;
    std::atomic<bool> _recording{false};
    std::atomic<float> _level{0.0f};
    // GUI thread: the elapsed seconds; the system-audio start is under way; the meeting's
    // hold of the microphone (0 for none).
    int _elapsed = 0;
    bool _starting = false;
    int _mic_hold = 0;
    // Held by the recorder alone: what another thread posts to the GUI thread keeps a weak
    // copy, checked there before it reaches the recorder.
    std::shared_ptr<char> _alive = std::make_shared<char>();
    const std::weak_ptr<char> _alive_weak = _alive;
    MeetingPtr _meeting;
    // The finalize steps and the day's-words writes under way, shared with their threads.
    std::shared_ptr<Workers> _workers;

    std::mutex _chunks_lock;
    Chunk _chunks;                // guarded by _chunks_lock
    CaptureFormat _chunk_format;  // guarded by _chunks_lock: the blocks' format

    // The device thread's alone: the capture of system audio.
    LoopbackCapture _system_capture;
    DeviceWorker _devices{"Meeting devices"};  // last: its jobs end before the rest goes
};

}  // namespace talvo

Q_DECLARE_METATYPE(talvo::MeetingPtr)
