#include "meetings/meeting_recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/threads.h"
#include "meetings/dictation_handover.h"
#include "meetings/meeting_parts.h"
#include "meetings/meeting_text.h"
#include "service/sign_in_prompt.h"
#include "service/transcription.h"
#include "store/meeting_parts.h"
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

constexpr double MIC_LATENCY_S = 0.1;
constexpr qint64 QUIT_SAVE_MS = 5000;

// min(RMS x 10, 1), the loudness that a waveform shows.
float level_of(double sum_of_squares, std::size_t n) {
    if (n == 0) return 0.0f;
    return std::min(static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(n))) * 10.0f,
                    1.0f);
}

// The chunks of the meeting not transcribed, with their files: those whose request failed, and
// those whose request is under way (their samples are on disk). Under the meeting's lock.
std::vector<std::pair<int, std::string>> untranscribed_parts(const Meeting& meeting) {
    std::set<int> chunks = meeting.missing;
    chunks.insert(meeting.pending.begin(), meeting.pending.end());
    std::vector<std::pair<int, std::string>> parts;
    for (int chunk : chunks) parts.emplace_back(chunk, missing_part_name(meeting.id, chunk));
    return parts;
}

// The meeting record, saved at `now`; its members in their order.
Json meeting_record(WallTime now, int seconds, const std::string& transcript, long long words,
                    Json missing) {
    Json record = Json::object();
    record["date"] = format_local_time(now, "%Y-%m-%d");
    record["time"] = format_local_time(now, "%H:%M");
    record["duration_s"] = seconds;
    record["words"] = words;
    record["transcript"] = transcript;
    if (!missing.is_null()) record["missing"] = std::move(missing);
    return record;
}

// The same from the meeting's texts, on the GUI thread, which owns them.
Json meeting_record(const Meeting& meeting, int seconds, WallTime now,
                    const std::vector<std::pair<int, std::string>>& parts) {
    return meeting_record(now, seconds, meeting.transcript(), meeting.words,
                          parts.empty() ? Json() : missing_member(meeting.texts, parts));
}

// GUI thread: the record the meeting would be saved as now goes to its journal, once it has
// counted enough seconds to be saved at all, and until its finalize step has taken its record.
void journal_meeting(const MeetingPtr& meeting) {
    if (!meeting || !meeting->journal || meeting->seconds <= MIN_SAVED_SECONDS) return;
    std::vector<std::pair<int, std::string>> parts;
    {
        std::lock_guard lock(meeting->lock);
        if (meeting->recorded) return;
        parts = untranscribed_parts(*meeting);
    }
    meeting->journal->save(meeting_record(*meeting, meeting->seconds, now_wall(), parts));
}

// From a chunk thread.
void post_journal(const MeetingPtr& meeting) {
    run_on_gui([meeting] { journal_meeting(meeting); });
}

// The chunk send: conversion, the request, the answer. On a chunk thread or the finalize
// thread; reads nothing of the recorder, and reaches it only on the GUI thread. The samples
// stand on disk while the request runs: a chunk whose request fails, or that a quit cannot wait
// for, stays with the meeting for a retry.
void _tx_chunk(const QPointer<MeetingRecorder>& recorder, const MeetingPtr& meeting, int chunk_no,
               const Chunk& chunk) {
    std::vector<int16_t> samples;
    std::string error;
    if (!convert_chunk(chunk, meeting->format, &samples, &error)) {
        log("Meeting chunk error: " + error);
        return;
    }
    const std::string part = missing_part_name(meeting->id, chunk_no);
    const bool on_disk = save_missing_part(part, samples, &error);
    if (!on_disk) log("Meeting chunk: cannot keep its audio: " + error);
    if (on_disk) {
        {
            std::lock_guard lock(meeting->lock);
            meeting->pending.insert(chunk_no);
        }
        // Should the program end before the answer, the journal names the chunk's samples.
        post_journal(meeting);
    }
    // The request's end: kept as missing, or its file goes.
    auto settle = [&](bool failed) {
        {
            std::lock_guard lock(meeting->lock);
            meeting->pending.erase(chunk_no);
            if (!on_disk || meeting->recorded) return;
            if (!failed) {
                remove_missing_part(part);
                return;
            }
            meeting->missing.insert(chunk_no);
        }
        log("Meeting chunk kept: " + part);
        post_journal(meeting);
    };
    const TranscribeResult result = post_meeting_chunk(samples, usage_language_code());
    if (!result.answered) {
        log("Meeting chunk error: " +
            (result.kind.empty() ? result.error : result.kind + ": " + result.error));
        return settle(true);
    }
    if (result.status == STATUS_SIGN_IN_REQUIRED) {
        log("Meeting chunk: 401 — sign-in required");
        _prompt_sign_in();
        return settle(true);
    }
    if (is_failure_status(result.status)) {
        log("Meeting chunk error: " + status_error(result.status));
        return settle(true);
    }
    const AnswerText answer = read_answer_text(result.body);
    if (!answer.ok) {
        log("Meeting chunk error: " + answer.error);
        return settle(true);
    }
    {
        // A record already taken names this chunk as missing: its text comes with the retry.
        std::lock_guard lock(meeting->lock);
        if (meeting->recorded) return;
    }
    settle(false);
    if (answer.text.empty()) return;
    const QString text = QString::fromStdString(answer.text);
    run_on_gui([recorder, meeting, chunk_no, text] {
        if (recorder) emit recorder->_append_sig(text, meeting, chunk_no);
    });
}

}  // namespace

void SystemAudioObjects::release() {
    // Each on its own; failures are ignored.
    if (silence_stream) silence_stream->stop();
    silence_stream.reset();
    silence_session.reset();
    capture_session.reset();
}

MeetingRecorder::MeetingRecorder(QObject* parent)
    : QObject(parent), _workers(std::make_shared<Workers>()) {
    qRegisterMetaType<MeetingPtr>("talvo::MeetingPtr");
    _tick_timer.setInterval(TICK_INTERVAL);
    _chunk_timer.setInterval(CHUNK_INTERVAL);
    connect(&_tick_timer, &QTimer::timeout, this, &MeetingRecorder::_tick);
    connect(&_chunk_timer, &QTimer::timeout, this, &MeetingRecorder::_send_chunk);
    connect(this, &MeetingRecorder::_append_sig, this, &MeetingRecorder::_append_text);
    // Quit: a recording meeting is stopped and saved, and the last chunks get a bounded wait.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
                [this] { finish_before_quit(QUIT_WAIT); });
}

MeetingRecorder::~MeetingRecorder() {
    _recording.store(false);
    _stream.reset();
    _loopback_stream.reset();
    _system.release();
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
    const bool system = source == QStringLiteral("system");
    _meeting = std::make_shared<Meeting>();
    _meeting->id = utc_stamp(now_wall());  // names the meeting's files
    _meeting->journal = MeetingJournal::open(_meeting->id);
    if (!system) {
        close_dictation_stream();
        _meeting->began_with_mic = true;
    }
    _elapsed = 0;
    {
        std::lock_guard lock(_chunks_lock);
        _chunks = Chunk();
    }
    _level.store(0.0f);
    _recording.store(true);
    emit started();
    _tick_timer.start();
    _chunk_timer.start();

    if (system && LOOPBACK_AVAILABLE()) {
        _start_loopback();
    } else {
        _meeting->format = CaptureFormat{};
        if (std::string error = _open_mic(); !error.empty()) log("Meeting mic stream: " + error);
    }
}

std::string MeetingRecorder::_open_mic(bool into_system) {
    platform::InputFormat format;
    format.rate = into_system ? _meeting->format.rate : MEETING_RATE;
    format.channels = 1;
    format.suggested_latency_s = MIC_LATENCY_S;
    _mic_into_system = into_system;
    const int mic_no = ++_mic_no;
    platform::InputCallback callback;
    if (into_system)
        callback = [this](const float* samples, std::size_t frames) {
            _mic_as_system_cb(samples, frames);
        };
    else
        callback = [this](const float* samples, std::size_t frames) { _audio_cb(samples, frames); };
    std::string error;
    _stream = platform::open_default_input(
        format, std::move(callback), &error,
        [this, alive = std::weak_ptr<char>(_alive), mic_no](const std::string& reason) {
            run_on_gui([this, alive, mic_no, reason] {
                if (alive.lock() && _mic_no == mic_no) _mic_lost(reason);
            });
        });
    if (!_stream && error.empty()) error = "the stream could not be opened";
    return _stream ? std::string() : error;
}

void MeetingRecorder::_mic_lost(const std::string& reason) {
    if (!_recording.load() || !_meeting || !_stream) return;
    log("Meeting mic stream lost: " + reason);
    _stream.reset();
    _mic_lost_clock.start();
    _follow_default_input();
}

void MeetingRecorder::_follow_default_input() {
    if (!_recording.load() || !_meeting || _stream) return;
    const std::string error = _open_mic(_mic_into_system);
    if (error.empty()) {
        log("Meeting mic stream: following the new default input");
        emit _append_sig(QStringLiteral("[Microphone: now from the new default input]"), _meeting,
                         _meeting->next_chunk);
        return;
    }
    if (_mic_lost_clock.elapsed() < FOLLOW_WAIT.count()) {
        QTimer::singleShot(FOLLOW_POLL, this, [this, meeting = _meeting] {
            if (meeting == _meeting) _follow_default_input();
        });
        return;
    }
    log("Meeting mic stream: " + error);
    emit _append_sig(
        QStringLiteral("[Microphone unavailable — the meeting goes on without audio: %1]")
            .arg(QString::fromStdString(error)),
        _meeting, _meeting->next_chunk);
}

void MeetingRecorder::_start_loopback() {
    std::string error;
    // 1. The capture's own connection to the sound system.
    _system.capture_session = platform::open_sound_session(&error);
    if (!_system.capture_session) return _fall_back_to_mic(error);
    // 2. and 3. The loopback capture of the default output and its format.
    const std::optional<platform::LoopbackDevice> device =
        _system.capture_session->default_loopback();
    if (!device) return _fall_back_to_mic(platform::NO_LOOPBACK_ERROR);
    _loopback_channels = device->channels;
    // 4. and 5. The silence renderer and the capture stream.
    if (error = _open_loopback_on(*device); !error.empty()) return _fall_back_to_mic(error);
    // 6.
    _meeting->format = CaptureFormat{true, device->rate, device->channels};
}

std::string MeetingRecorder::_open_loopback_on(const platform::LoopbackDevice& device) {
    // 4. The silence renderer, on the output device whose sound is captured.
    {
        std::string silence_error;
        if (_system.silence_stream) _system.silence_stream->stop();
        _system.silence_stream.reset();
        if (!_system.silence_session)
            _system.silence_session = platform::open_sound_session(&silence_error);
        if (_system.silence_session) {
            _system.silence_stream =
                _system.silence_session->open_silence(device.output, device.rate, &silence_error);
            if (_system.silence_stream) silence_error = _system.silence_stream->start();
        }
        if (!silence_error.empty()) log("Silence renderer: " + silence_error);
    }
    // 5. The capture stream; the end of its device comes back to the GUI thread.
    std::string error;
    _loopback_stream = _system.capture_session->open_loopback(
        device,
        [this](const int16_t* samples, std::size_t frames) { _loopback_cb(samples, frames); },
        &error);
    if (!_loopback_stream) return error;
    const int capture_no = ++_capture_no;
    _loopback_stream->set_lost_callback(
        [this, alive = std::weak_ptr<char>(_alive), capture_no](const std::string& reason) {
            run_on_gui([this, alive, capture_no, reason] {
                if (alive.lock() && _capture_no == capture_no) _loopback_lost(reason);
            });
        });
    if (error = _loopback_stream->start(); !error.empty()) {
        _loopback_stream.reset();
        return error;
    }
    return {};
}

void MeetingRecorder::_loopback_lost(const std::string& reason) {
    if (!_recording.load() || !_meeting || !_loopback_stream) return;
    log("Loopback stream lost: " + reason);
    _loopback_stream.reset();
    _lost_clock.start();
    _follow_default_output();
}

void MeetingRecorder::_follow_default_output() {
    if (!_recording.load() || !_meeting || _loopback_stream) return;
    std::string error = platform::NO_LOOPBACK_ERROR;
    if (const std::optional<platform::LoopbackDevice> device =
            _system.capture_session ? _system.capture_session->default_loopback() : std::nullopt) {
        // The meeting's chunks keep the format they began with; the sound system converts.
        const platform::LoopbackDevice same_format{device->output, _meeting->format.rate,
                                                   _meeting->format.channels};
        error = _open_loopback_on(same_format);
        if (error.empty()) {
            log("Loopback stream: following the new default output");
            emit _append_sig(QStringLiteral("[System audio: now from the new default output]"),
                             _meeting, _meeting->next_chunk);
            return;
        }
        log("Loopback stream error: " + error);
    }
    if (_lost_clock.elapsed() < FOLLOW_WAIT.count()) {
        QTimer::singleShot(FOLLOW_POLL, this, [this, meeting = _meeting] {
            if (meeting == _meeting) _follow_default_output();
        });
        return;
    }
    // No output left: the microphone, into the meeting's system-audio blocks.
    log("Loopback stream error: " + error);
    if (_system.silence_stream) _system.silence_stream->stop();
    _system.silence_stream.reset();
    emit _append_sig(QStringLiteral("[System audio unavailable — switched to mic: %1]")
                         .arg(QString::fromStdString(error)),
                     _meeting, _meeting->next_chunk);
    emit fell_back_to_mic();
    if (std::string e = _open_mic(true); !e.empty()) log("Fallback mic stream: " + e);
}

void MeetingRecorder::_mic_as_system_cb(const float* samples, std::size_t frames) {
    if (!_recording.load(std::memory_order_relaxed)) return;
    // Each sample on every channel of the meeting, on the 16-bit scale of a microphone chunk.
    const std::size_t channels = static_cast<std::size_t>(std::max(_loopback_channels, 1));
    std::vector<int16_t> block;
    block.reserve(frames * channels);
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float scaled = samples[i] * 32767.0f;
        const float v = scaled == scaled ? std::clamp(scaled, -32768.0f, 32767.0f) : 0.0f;
        sum += static_cast<double>(samples[i]) * samples[i];
        block.insert(block.end(), channels, static_cast<int16_t>(v));
    }
    _level.store(level_of(sum, frames), std::memory_order_relaxed);
    std::lock_guard lock(_chunks_lock);
    if (_recording.load()) _chunks.system.push_back(std::move(block));
}

void MeetingRecorder::_fall_back_to_mic(const std::string& error) {
    log("Loopback stream error: " + error);
    // On the GUI thread: the notice is the meeting's first text at once.
    emit _append_sig(QStringLiteral("[System audio unavailable — switched to mic: %1]")
                         .arg(QString::fromStdString(error)),
                     _meeting, 0);
    emit fell_back_to_mic();
    _meeting->format = CaptureFormat{};
    if (std::string e = _open_mic(); !e.empty()) log("Fallback mic stream: " + e);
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

void MeetingRecorder::_loopback_cb(const int16_t* samples, std::size_t frames) {
    if (!_recording.load(std::memory_order_relaxed)) return;
    const std::size_t n = frames * static_cast<std::size_t>(std::max(_loopback_channels, 1));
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

Chunk MeetingRecorder::_take_blocks() {
    std::lock_guard lock(_chunks_lock);
    Chunk taken = std::move(_chunks);
    _chunks = Chunk();
    return taken;
}

void MeetingRecorder::_tick() {
    if (!_recording.load()) return;
    ++_elapsed;
    if (_meeting) _meeting->seconds = _elapsed;
    emit elapsed_changed(_elapsed);
}

void MeetingRecorder::_send_chunk() {
    if (!_recording.load() || !_meeting) return;
    Chunk chunk = _take_blocks();
    if (chunk.empty()) return;
    _launch_chunk(_meeting, _meeting->next_chunk++, std::move(chunk));
}

void MeetingRecorder::_launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk) {
    {
        std::lock_guard lock(meeting->lock);
        ++meeting->in_flight;
    }
    auto done = [meeting] {
        std::lock_guard lock(meeting->lock);
        --meeting->in_flight;
        meeting->changed.notify_all();
    };
    const bool started =
        start_thread("Meeting chunk error", [recorder = QPointer<MeetingRecorder>(this), meeting,
                                             chunk_no, chunk = std::move(chunk), done] {
            _tx_chunk(recorder, meeting, chunk_no, chunk);
            done();
        });
    if (!started) done();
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
    _tick_timer.stop();
    _chunk_timer.stop();
    // No callback delivers a block after this.
    _stream.reset();
    if (_loopback_stream) _loopback_stream->stop();
    _loopback_stream.reset();
    _level.store(0.0f);

    Chunk rest = _take_blocks();
    MeetingPtr meeting = std::move(_meeting);
    _meeting.reset();
    SystemAudioObjects objects = std::move(_system);
    _system = SystemAudioObjects();
    emit stopped();

    // The last chunk is cut here, on the GUI thread, so that it keeps its number.
    const int last_no = meeting->next_chunk++;
    if (!rest.empty()) _launch_chunk(meeting, last_no, std::move(rest));
    {
        std::lock_guard lock(_workers->lock);
        _workers->finalizing.push_back(meeting);
    }
    auto holder = std::make_shared<SystemAudioObjects>(std::move(objects));
    const bool started =
        start_thread("Meeting save", [recorder = QPointer<MeetingRecorder>(this),
                                      workers = _workers, meeting, elapsed = _elapsed, holder] {
            _finalize(recorder, workers, meeting, elapsed, std::move(*holder));
        });
    if (!started) _workers->done(meeting);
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
    // 3. The record, once the texts of its chunks have been appended: they were posted to the
    // GUI thread before the requests ended, so this call comes after them.
    if (elapsed > MIN_SAVED_SECONDS) {
        // The parts not transcribed: those that failed, and those a quit does not wait for.
        std::vector<std::pair<int, std::string>> parts;
        {
            std::lock_guard lock(meeting->lock);
            meeting->recorded = true;
            parts = untranscribed_parts(*meeting);
        }
        Json record;
        if (!run_on_gui_and_wait(
                [&] { record = meeting_record(*meeting, elapsed, now_wall(), parts); }))
            record = meeting_record(now_wall(), elapsed, std::string(), 0, Json());
        // The journal holds the record that is saved, so that a journal left by an end of the
        // program between the save and its removal is known as saved at the next start; one
        // whose save failed stays for that start to save.
        if (meeting->journal) meeting->journal->end_with(record);
        if (append_meeting(record) && meeting->journal) meeting->journal->remove();
        run_on_gui([recorder] {
            if (recorder) emit recorder->saved();
        });
    } else {
        // A meeting that is not saved keeps none of its audio, and no journal.
        std::vector<std::pair<int, std::string>> parts;
        {
            std::lock_guard lock(meeting->lock);
            meeting->recorded = true;
            parts = untranscribed_parts(*meeting);
        }
        for (const auto& part : parts) remove_missing_part(part.second);
        if (meeting->journal) meeting->journal->remove();
    }
    // 4.
    if (meeting->began_with_mic) open_dictation_stream();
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
