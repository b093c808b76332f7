// The meeting recorder: records one meeting at a time from the microphone or from what the
// computer plays, cuts the capture into 10-second chunks that chunk threads send for
// transcription, and after the stop has a finalize thread send the rest, save the meeting and
// give the microphone back to push-to-talk. A meeting still recording when the program quits
// is stopped and saved first; while it records, its journal holds what it would be saved as,
// for a program that ends without a quit. It owns no widget: what a page shows comes from its
// signals, all emitted on the GUI thread.
#pragma once

#include <QElapsedTimer>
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

#include "meetings/chunk_audio.h"
#include "meetings/meeting.h"
#include "platform/audio_input.h"
#include "platform/system_audio.h"

namespace talvo {

inline constexpr std::chrono::milliseconds TICK_INTERVAL{1000};
inline constexpr std::chrono::milliseconds CHUNK_INTERVAL{10000};
// A meeting of more counted seconds than this is saved.
inline constexpr int MIN_SAVED_SECONDS = 5;
// How long quitting waits for the last chunks of the meetings still finalizing.
inline constexpr std::chrono::milliseconds QUIT_WAIT{10000};
// How long a lost system-audio capture waits for a new default output before the meeting goes
// on from the microphone, and how often it asks meanwhile.
inline constexpr std::chrono::milliseconds FOLLOW_WAIT{1500};
inline constexpr std::chrono::milliseconds FOLLOW_POLL{250};

// Whether system audio can be captured on this computer (platform::loopback_available, or a
// test's own answer). It may wait for the sound system, so it is asked on a worker.
using LoopbackAnswer = std::function<bool()>;

// The system-audio objects that the finalize step releases, in this order: the silence
// stream (stopped, then closed), the silence session, the capture session.
struct SystemAudioObjects {
    std::unique_ptr<platform::SoundSession> capture_session;
    std::unique_ptr<platform::SoundSession> silence_session;
    std::unique_ptr<platform::SoundStream> silence_stream;
    void release();
};

class MeetingRecorder : public QObject {
    Q_OBJECT
  public:
    explicit MeetingRecorder(QObject* parent = nullptr);
    ~MeetingRecorder() override;

    // GUI thread. Starts a meeting from "mic" or "system"; does nothing while one records.
    void start(const QString& source);
    // GUI thread. Stops the recording meeting, whose finalize step then runs on a thread of
    // its own; does nothing when none records.
    void stop();

    // The tick timer's and the chunk timer's handlers (GUI thread).
    void _tick();
    void _send_chunk();
    // The capture callbacks (audio threads).
    void _audio_cb(const float* samples, std::size_t frames);
    void _loopback_cb(const int16_t* samples, std::size_t frames);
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

    void _start_loopback();
    void _fall_back_to_mic(const std::string& error);
    // The silence renderer and the capture stream on `device` (steps 4 and 5 of the start);
    // the capture's reason on failure.
    std::string _open_loopback_on(const platform::LoopbackDevice& device);
    // GUI thread: the capture of the recording meeting ended by itself (its output went away).
    void _loopback_lost(const std::string& reason);
    // GUI thread: the capture follows the default output of now, with the meeting's rate and
    // channel count; while there is none it asks again, and after FOLLOW_WAIT the meeting goes
    // on from the microphone.
    void _follow_default_output();
    // The microphone in place of a lost output, mid-meeting: its samples go into the meeting's
    // system-audio blocks, so the chunks keep the format they began with.
    void _mic_as_system_cb(const float* samples, std::size_t frames);
    // Opens the meeting's microphone stream, into the microphone blocks or (in place of a lost
    // output) into the system-audio blocks; gives the reason on failure.
    std::string _open_mic(bool into_system = false);
    // GUI thread: the meeting's microphone stream ended with its device; the stream follows
    // the default input of now, asking again until FOLLOW_WAIT has passed.
    void _mic_lost(const std::string& reason);
    void _follow_default_input();
    Chunk _take_blocks();
    // Starts a chunk request of `meeting` on a thread of its own.
    void _launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk);
    void _count_words_today(long long words);
    // The finalize step, on its own thread: it reads nothing of the recorder, and reaches it
    // only on the GUI thread, while it still exists.
    static void _finalize(const QPointer<MeetingRecorder>& recorder,
                          const std::shared_ptr<Workers>& workers, const MeetingPtr& meeting,
                          int elapsed, SystemAudioObjects objects);

    std::optional<bool> _loopback;  // empty while ask_loopback has not answered
    QTimer _tick_timer;
    QTimer _chunk_timer;
    std::atomic<bool> _recording{false};
    std::atomic<float> _level{0.0f};
    int _elapsed = 0;
    int _loopback_channels = 1;  // read by _loopback_cb while a system-audio meeting records
    int _capture_no = 0;         // counts the capture streams opened; a lost one must be current
    QElapsedTimer _lost_clock;   // since the capture of the recording meeting was lost
    int _mic_no = 0;             // the same for the microphone streams
    // Held by the recorder alone: a stream's lost callback, on a sound-system thread, keeps a
    // weak copy that the GUI thread checks before it reaches the recorder.
    std::shared_ptr<char> _alive = std::make_shared<char>();
    bool _mic_into_system = false;
    QElapsedTimer _mic_lost_clock;
    MeetingPtr _meeting;
    // The finalize steps and the day's-words writes under way, shared with their threads.
    std::shared_ptr<Workers> _workers;

    std::mutex _chunks_lock;
    Chunk _chunks;  // guarded by _chunks_lock

    std::unique_ptr<platform::AudioInput> _stream;            // microphone
    std::unique_ptr<platform::SoundStream> _loopback_stream;  // system audio
    SystemAudioObjects _system;  // _loopback_p, _silence_p and _silence_stream
};

}  // namespace talvo

Q_DECLARE_METATYPE(talvo::MeetingPtr)
