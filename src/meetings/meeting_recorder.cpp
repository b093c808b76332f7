#include "meetings/meeting_recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/threads.h"
#include "meetings/chunk_sender.h"
#include "meetings/meeting_text.h"
#include "store/record_files.h"

namespace talvo {

// The work under way on the recorder's threads, which they share with it so that it outlives
// them all: the meetings whose finalize step runs, and the writes of the day's words.
struct MeetingRecorder::Workers {
    mutable std::mutex lock;
    std::vector<MeetingPtr> finalizing;  // guarded by lock
    std::atomic<int> word_writes{0};

    void done(const MeetingPtr& meeting) {
        std::lock_guard guard(lock);
        std::erase(finalizing, meeting);
    }
};

namespace {

constexpr qint64 QUIT_SAVE_MS = 5000;

// min(RMS x 10, 1), the loudness that a waveform shows.
float level_of(double sum_of_squares, std::size_t n) {
    if (n == 0) return 0.0f;
    return std::min(static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(n))) * 10.0f,
                    1.0f);
}

QString with_error(const char* text, const std::string& error) {
    return QString::fromUtf8(text).arg(QString::fromStdString(error));
}

}  // namespace

MeetingRecorder::MeetingRecorder(Microphone& mic, QObject* parent)
    : QObject(parent),
      _mic(mic),
      _workers(std::make_shared<Workers>()),
      _system_capture(_devices, [this](const int16_t* samples, std::size_t frames, int channels) {
          _loopback_cb(samples, frames, channels);
      }) {
    qRegisterMetaType<MeetingPtr>("talvo::MeetingPtr");
    // The timers are the recorder's children, found by their names.
    _tick_timer.setParent(this);
    _tick_timer.setObjectName(QStringLiteral("tick timer"));
    _tick_timer.setInterval(TICK_INTERVAL);
    _chunk_timer.setParent(this);
    _chunk_timer.setObjectName(QStringLiteral("chunk timer"));
    _chunk_timer.setInterval(CHUNK_INTERVAL);
    connect(&_tick_timer, &QTimer::timeout, this, &MeetingRecorder::_tick);
    connect(&_chunk_timer, &QTimer::timeout, this, &MeetingRecorder::_chunk_due);
    connect(this, &MeetingRecorder::_append_sig, this, &MeetingRecorder::_append_text);
    // Quit: a recording meeting is stopped and saved, and the last chunks get a bounded wait.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
                [this] { finish_before_quit(QUIT_WAIT); });
}

MeetingRecorder::~MeetingRecorder() {
    _recording.store(false);
    _release_mic();
    // The capture closes on the device thread, which then ends.
    _devices.post([this] { _system_capture.close().release(); });
    _devices.stop();
}

void MeetingRecorder::_on_gui(std::function<void()> fn) {
    run_on_gui([alive = _alive_weak, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void MeetingRecorder::ask_loopback(LoopbackAnswer answer) {
    start_thread("Loopback check",
                 [recorder = QPointer<MeetingRecorder>(this), answer = std::move(answer)] {
                     const bool available = answer();
                     run_on_gui([recorder, available] {
                         if (!recorder) return;
                         recorder->_loopback = available;
                         emit recorder->loopback_answered();
                     });
                 });
}

void MeetingRecorder::set_intervals(std::chrono::milliseconds tick,
                                    std::chrono::milliseconds chunk) {
    _tick_timer.setInterval(tick);
    _chunk_timer.setInterval(chunk);
}

void MeetingRecorder::start(const QString& source) {
    if (_recording.load()) return;
    const bool system = source == QStringLiteral("system") && LOOPBACK_AVAILABLE();
    _meeting = std::make_shared<Meeting>();
    _meeting->id = utc_stamp(now_wall());  // names the meeting's files
    _meeting->journal = MeetingJournal::open(_meeting->id);
    _elapsed = 0;
    {
        std::lock_guard lock(_chunks_lock);
        _chunks = Chunk();
        _chunk_format = CaptureFormat{};
    }
    _level.store(0.0f);
    _recording.store(true);
    emit started();
    _tick_timer.start();
    _chunk_timer.start();

    if (system) {
        _starting = true;
        _devices.post([this, meeting = _meeting] { _start_loopback(meeting); });
    } else {
        _meeting->format = CaptureFormat{};
        _hold_mic(false);
    }
}

void MeetingRecorder::_hold_mic(bool fallback) {
    if (_mic_hold) return;
    const MeetingPtr meeting = _meeting;
    _mic_hold =
        _mic.hold([this](const float* samples, std::size_t frames) { _audio_cb(samples, frames); },
                  [this, meeting, fallback](Microphone::Event event, const std::string& detail) {
                      // On the microphone's worker: the log says it at once, the meeting hears it
                      // on the GUI thread.
                      _on_gui([this, meeting, event, detail, fallback] {
                          _mic_event(meeting, event, detail, fallback);
                      });
                  });
}

void MeetingRecorder::_release_mic() {
    if (_mic_hold) _mic.release(std::exchange(_mic_hold, 0));
}

void MeetingRecorder::_mic_event(const MeetingPtr& meeting, Microphone::Event event,
                                 const std::string& detail, bool fallback) {
    switch (event) {
        case Microphone::Event::opened:
            return;
        case Microphone::Event::open_failed:
            return log((fallback ? "Fallback mic stream: " : "Meeting mic stream: ") + detail);
        case Microphone::Event::lost:
            log("Meeting mic stream lost: " + detail);
            return _cut_at_switch(meeting);
        case Microphone::Event::followed:
            log("Meeting mic stream: following the new default input");
            return _say(meeting, QStringLiteral("[Microphone: now from the new default input]"));
        case Microphone::Event::gave_up:
            log("Meeting mic stream: " + detail);
            return _say(meeting,
                        with_error("[Microphone unavailable — the meeting goes on without audio: "
                                   "%1]",
                                   detail));
    }
}

void MeetingRecorder::_cut_at_switch(const MeetingPtr& meeting) {
    // What the lost device gave goes as a chunk of its own, so that the line about the switch,
    // which comes before the next chunk's text, follows the text of the audio taken before it.
    if (meeting && meeting == _meeting) _send_chunk();
}

void MeetingRecorder::_say(const MeetingPtr& meeting, const QString& line) {
    if (!meeting || meeting != _meeting || !_recording.load()) return;
    emit _append_sig(line, meeting, meeting->next_chunk);
}

void MeetingRecorder::_start_loopback(const MeetingPtr& meeting) {
    LoopbackCapture::Handlers handlers;
    handlers.format = [this](const CaptureFormat& format) {
        std::lock_guard lock(_chunks_lock);
        _chunk_format = format;
    };
    handlers.started = [this, meeting] {
        CaptureFormat format;
        {
            std::lock_guard lock(_chunks_lock);
            format = _chunk_format;
        }
        _on_gui([this, meeting, format] { _loopback_started(meeting, format); });
    };
    handlers.unavailable = [this, meeting](const std::string& error, bool at_start) {
        if (at_start) {
            std::lock_guard lock(_chunks_lock);
            _chunk_format = CaptureFormat{};
        }
        // No output left mid-meeting: the microphone, into the chunks after their system audio.
        _on_gui([this, meeting, error, at_start] { _fall_back_to_mic(meeting, error, at_start); });
    };
    handlers.lost = [this, meeting] { _on_gui([this, meeting] { _cut_at_switch(meeting); }); };
    handlers.followed = [this, meeting] {
        _on_gui([this, meeting] {
            _say(meeting, QStringLiteral("[System audio: now from the new default output]"));
        });
    };
    _system_capture.start(std::move(handlers));
}

void MeetingRecorder::_loopback_started(const MeetingPtr& meeting, const CaptureFormat& format) {
    meeting->format = format;
    if (meeting == _meeting) _starting = false;
}

void MeetingRecorder::_fall_back_to_mic(const MeetingPtr& meeting, const std::string& error,
                                        bool at_start) {
    const bool current = meeting == _meeting && _recording.load();
    if (at_start) {
        meeting->format = CaptureFormat{};
        if (meeting == _meeting) _starting = false;
    }
    // The notice is the meeting's first text at a start, its next one later.
    if (current || at_start)
        emit _append_sig(with_error("[System audio unavailable — switched to mic: %1]", error),
                         meeting, at_start ? 0 : meeting->next_chunk);
    if (!current) return;
    emit fell_back_to_mic();
    _hold_mic(true);
}

void MeetingRecorder::_audio_cb(const float* samples, std::size_t frames) {
    if (!_recording.load(std::memory_order_relaxed)) return;
    std::vector<float> block(samples, samples + frames);
    double sum = 0.0;
    for (float s : block) sum += static_cast<double>(s) * s;
    _level.store(level_of(sum, frames), std::memory_order_relaxed);
    std::lock_guard lock(_chunks_lock);
    if (_recording.load()) _chunks.mic.push_back(std::move(block));
}

void MeetingRecorder::_loopback_cb(const int16_t* samples, std::size_t frames, int channels) {
    if (!_recording.load(std::memory_order_relaxed)) return;
    const std::size_t n = frames * static_cast<std::size_t>(std::max(channels, 1));
    std::vector<int16_t> block(samples, samples + n);
    double sum = 0.0;
    for (int16_t s : block) {
        const double v = s / 32768.0;
        sum += v * v;
    }
    _level.store(level_of(sum, n), std::memory_order_relaxed);
    std::lock_guard lock(_chunks_lock);
    if (_recording.load()) _chunks.system.push_back(std::move(block));
}

Chunk MeetingRecorder::_take_blocks(CaptureFormat* format) {
    std::lock_guard lock(_chunks_lock);
    Chunk taken = std::move(_chunks);
    _chunks = Chunk();
    *format = _chunk_format;
    return taken;
}

void MeetingRecorder::_tick() {
    if (!_recording.load()) return;
    ++_elapsed;
    if (_meeting) _meeting->seconds = _elapsed;
    emit elapsed_changed(_elapsed);
}

void MeetingRecorder::_chunk_due() {
    if (!_recording.load() || !_meeting) return;
    CaptureFormat format;
    Chunk chunk = _take_blocks(&format);
    // The chunk ends at the pause nearest its end; what follows begins the next one, before
    // the blocks that came meanwhile.
    Chunk rest;
    cut_at_pause(&chunk, format, &rest);
    if (!rest.empty()) {
        std::lock_guard lock(_chunks_lock);
        _chunks.mic.insert(_chunks.mic.begin(), std::make_move_iterator(rest.mic.begin()),
                           std::make_move_iterator(rest.mic.end()));
        _chunks.system.insert(_chunks.system.begin(), std::make_move_iterator(rest.system.begin()),
                              std::make_move_iterator(rest.system.end()));
    }
    _launch(std::move(chunk), format);
}

void MeetingRecorder::_send_chunk() {
    if (!_recording.load() || !_meeting) return;
    CaptureFormat format;
    Chunk chunk = _take_blocks(&format);
    _launch(std::move(chunk), format);
}

void MeetingRecorder::_launch(Chunk chunk, const CaptureFormat& format) {
    if (chunk.empty()) return;
    launch_chunk(_meeting, _meeting->next_chunk++, std::move(chunk), format,
                 [recorder = QPointer<MeetingRecorder>(this)](
                     const std::string& text, const MeetingPtr& meeting, int chunk_no) {
                     run_on_gui([recorder, text = QString::fromStdString(text), meeting, chunk_no] {
                         if (recorder) emit recorder->_append_sig(text, meeting, chunk_no);
                     });
                 });
}

void MeetingRecorder::_append_text(const QString& text, const MeetingPtr& meeting, int chunk) {
    if (!meeting || text.trimmed().isEmpty()) return;
    const std::string utf8 = text.toStdString();
    meeting->add_text(chunk, utf8);
    const long long words = count_meeting_words(utf8);
    meeting->words += words;
    if (meeting == _meeting && _recording.load()) emit text_added(text, meeting->words);
    journal_meeting(meeting);
    if (words > 0) _count_words_today(words);
}

void MeetingRecorder::_count_words_today(long long words) {
    // Written by a worker: the window's thread touches no record file. The dashboard's Words
    // Today then shows them, also while the meeting goes on.
    std::shared_ptr<Workers> workers = _workers;
    ++workers->word_writes;
    if (!start_thread("Meeting words", [workers, words] {
            add_words_today(words);
            refresh_dashboard();
            --workers->word_writes;
        }))
        --workers->word_writes;
}

void MeetingRecorder::stop() {
    if (!_recording.load()) return;
    _recording.store(false);
    _starting = false;
    _tick_timer.stop();
    _chunk_timer.stop();
    // No callback delivers a block after this: the blocks go in only while the meeting
    // records, under the blocks' lock.
    _release_mic();
    _level.store(0.0f);

    CaptureFormat format;
    Chunk rest = _take_blocks(&format);
    MeetingPtr meeting = std::move(_meeting);
    _meeting.reset();
    emit stopped();

    // The last chunk is cut here, on the GUI thread, so that it keeps its number.
    const int last_no = meeting->next_chunk++;
    if (!rest.empty())
        launch_chunk(meeting, last_no, std::move(rest), format,
                     [recorder = QPointer<MeetingRecorder>(this)](
                         const std::string& text, const MeetingPtr& m, int chunk_no) {
                         run_on_gui([recorder, text = QString::fromStdString(text), m, chunk_no] {
                             if (recorder) emit recorder->_append_sig(text, m, chunk_no);
                         });
                     });
    {
        std::lock_guard lock(_workers->lock);
        _workers->finalizing.push_back(meeting);
    }
    // The capture closes on the device thread, which then starts the finalize step with the
    // system-audio objects.
    _devices.post([this, recorder = QPointer<MeetingRecorder>(this), workers = _workers, meeting,
                   elapsed = _elapsed] {
        auto holder = std::make_shared<SystemAudioObjects>(_system_capture.close());
        const bool started =
            start_thread("Meeting save", [recorder, workers, meeting, elapsed, holder] {
                _finalize(recorder, workers, meeting, elapsed, std::move(*holder));
            });
        if (!started) {
            holder->release();
            workers->done(meeting);
        }
    });
}

void MeetingRecorder::_finalize(const QPointer<MeetingRecorder>& recorder,
                                const std::shared_ptr<Workers>& workers, const MeetingPtr& meeting,
                                int elapsed, SystemAudioObjects objects) {
    // 1. Every chunk request of the meeting has ended (each is bounded by its time-outs), the
    // last one included, or the program is quitting.
    {
        std::unique_lock lock(meeting->lock);
        meeting->changed.wait(lock,
                              [&] { return meeting->in_flight == 0 || meeting->stop_waiting; });
    }
    // 2. The system-audio objects, in their order.
    objects.release();
    // 3. The record.
    if (save_meeting(meeting, elapsed))
        run_on_gui([recorder] {
            if (recorder) emit recorder->saved();
        });
    workers->done(meeting);
}

int MeetingRecorder::finalizing() const {
    std::lock_guard lock(_workers->lock);
    return static_cast<int>(_workers->finalizing.size());
}

bool MeetingRecorder::idle() const {
    return finalizing() == 0 && _workers->word_writes.load() == 0;
}

void MeetingRecorder::finish_before_quit(std::chrono::milliseconds wait, bool display_alive) {
    stop();
    // The finalize steps need the GUI thread for their texts, so the events go on meanwhile;
    // without a display only the posted calls, since reading a broken display ends Qt.
    auto run_events_while_finalizing = [this, display_alive](qint64 ms) {
        QElapsedTimer clock;
        clock.start();
        while (!idle() && clock.elapsed() < ms) {
            if (display_alive) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            } else {
                QCoreApplication::sendPostedEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    run_events_while_finalizing(wait.count());
    if (idle()) return;
    log("Meeting quit: the last chunk did not come back within " +
        std::to_string(wait.count() / 1000) + " s; the meeting is saved without it");
    {
        std::lock_guard lock(_workers->lock);
        for (const MeetingPtr& m : _workers->finalizing) {
            std::lock_guard meeting_lock(m->lock);
            m->stop_waiting = true;
            m->changed.notify_all();
        }
    }
    // Saving what it has is quick; a disk that hangs does not hold the exit for long.
    run_events_while_finalizing(QUIT_SAVE_MS);
}

}  // namespace talvo
