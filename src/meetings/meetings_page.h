// The dashboard's Meetings page: records a meeting from the microphone or from system audio,
// cuts it into 10-second chunks that chunk threads send for transcription, shows their texts
// live, and saves the meeting when it stops; below, the cards of the saved meetings.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "meetings/chunk_audio.h"
#include "meetings/meeting.h"
#include "platform/audio_input.h"
#include "platform/system_audio.h"
#include "store/json_style.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace talvo {

class WaveformWidget;

inline constexpr int TICK_MS = 1000;
inline constexpr int CHUNK_MS = 10000;
// A meeting of more counted seconds than this is saved.
inline constexpr int MIN_SAVED_SECONDS = 5;
inline constexpr int MAX_CARDS = 50;
inline constexpr const char* NO_LOOPBACK_ERROR = "No WASAPI loopback device found";

// The system-audio objects that the finalize step releases, in this order: the silence
// stream (stopped, then closed), the silence session, the capture session.
struct SystemAudioObjects {
    std::unique_ptr<platform::SoundSession> capture_session;
    std::unique_ptr<platform::SoundSession> silence_session;
    std::unique_ptr<platform::SoundStream> silence_stream;
    void release();
};

class MeetingsPage : public QWidget {
    Q_OBJECT
  public:
    MeetingsPage();
    ~MeetingsPage() override;

    void _set_source(const QString& source);
    // Enables the system-audio button once find_loopback has found the capture.
    void _show_loopback_answer();
    void _start_recording();
    void _stop_save();
    void _tick();
    void _send_chunk();
    void refresh_history();

    // The capture callbacks (audio threads).
    void _audio_cb(const float* samples, std::size_t frames);
    void _loopback_cb(const int16_t* samples, std::size_t frames);

    // GUI thread: adds a text to its meeting (and to the live view while it records).
    void _append_text(const QString& text, const talvo::MeetingPtr& meeting, int chunk);

    // Before the program ends (GUI thread): stops a recording meeting and lets every finalize
    // step still under way finish, waiting at most `wait` for chunk requests still in flight
    // (the meetings are then saved without their texts, and the log says so).
    void finish_before_quit(std::chrono::milliseconds wait);

    bool recording() const { return _recording.load(); }
    // Finalize steps under way.
    int finalizing() const;
    // No finalize step, no write of the day's words and no read of the history under way.
    bool idle() const {
        return finalizing() == 0 && _word_writes.load() == 0 && _history_loads.load() == 0;
    }
    // The running meeting, or null.
    const MeetingPtr& current_meeting() const { return _meeting; }
    // The level of the latest captured block, 0..1, for the page's waveform.
    float level() const { return _level.load(std::memory_order_relaxed); }

    QString _source = QStringLiteral("mic");
    int _elapsed = 0;
    long long _words = 0;
    int _loopback_rate = MEETING_RATE;
    int _loopback_channels = 1;

    QWidget* _rec_bar = nullptr;
    QWidget* _idle_row = nullptr;
    QWidget* _active_row = nullptr;
    QPushButton* _mic_src_btn = nullptr;
    QPushButton* _sys_src_btn = nullptr;
    QPushButton* _start_btn = nullptr;
    QPushButton* _stop_btn = nullptr;
    WaveformWidget* _wave = nullptr;
    QLabel* _time_lbl = nullptr;
    QLabel* _words_badge = nullptr;
    QWidget* _live_wrap = nullptr;
    QTextEdit* _live_tx = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _cards_widget = nullptr;
    QVBoxLayout* _cards_lay = nullptr;
    QTimer _tick_timer;
    QTimer _chunk_timer;

  signals:
    void _append_sig(const QString& text, const talvo::MeetingPtr& meeting, int chunk);
    // The history list was rebuilt (after refresh_history's read came back).
    void history_rebuilt();

  private:
    QWidget* build_rec_bar();
    QWidget* build_live_transcript();
    QWidget* build_history();
    void _start_loopback();
    void _fall_back_to_mic(const std::string& error);
    // Opens the meeting's microphone stream; gives the reason on failure.
    std::string _open_mic();
    Chunk _take_blocks();
    void _show_history(const Json& records);
    // Starts a chunk request of `meeting` on a thread of its own.
    void _launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk);
    void _finalize(MeetingPtr meeting, int elapsed, SystemAudioObjects objects);
    void _finalized(const MeetingPtr& meeting);

    std::atomic<bool> _recording{false};
    std::atomic<float> _level{0.0f};
    std::atomic<int> _word_writes{0};
    std::atomic<int> _history_loads{0};
    mutable std::mutex _final_lock;
    std::vector<MeetingPtr> _final;  // meetings whose finalize step runs; guarded by _final_lock
    MeetingPtr _meeting;

    std::mutex _chunks_lock;
    Chunk _chunks;  // guarded by _chunks_lock

    std::unique_ptr<platform::AudioInput> _stream;            // microphone
    std::unique_ptr<platform::SoundStream> _loopback_stream;  // system audio
    SystemAudioObjects _system;  // _loopback_p, _silence_p and _silence_stream
};

// Whether a meeting is recording (the GUI thread alone reads and writes it).
extern bool _meeting_active;
// Whether system-audio capture exists: false until find_loopback has answered, then its
// answer for the rest of the process.
bool LOOPBACK_AVAILABLE();
// Finds whether system-audio capture exists and shows the answer on the page. It asks the sound
// system, so it runs once, on a worker at start-up.
void find_loopback();

// The page of the process, for the quit path; null until the dashboard made it.
MeetingsPage* meetings_page();
// Quit: finishes the page's meetings (see finish_before_quit) when there is a page.
void finish_meetings_before_quit(std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace talvo

Q_DECLARE_METATYPE(talvo::MeetingPtr)
