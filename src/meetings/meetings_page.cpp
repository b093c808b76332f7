#include "meetings/meetings_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <thread>

#include "core/clock.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "kit/theme.h"
#include "kit/waveform_widget.h"
#include "meetings/dictation_handover.h"
#include "meetings/meeting_card.h"
#include "meetings/meeting_text.h"
#include "service/sign_in_prompt.h"
#include "service/transcription.h"
#include "store/record_files.h"

namespace talvo {

bool _meeting_active = false;

namespace {

MeetingsPage* the_page = nullptr;

constexpr double MIC_LATENCY_S = 0.1;
constexpr qint64 QUIT_SAVE_MS = 5000;

QString source_style(bool current) {
    if (current)
        return QStringLiteral(
                   "QPushButton{color:#fff;background:%1;border:none;border-radius:14px;"
                   "font-size:10px;font-weight:600;padding:0 12px;}")
            .arg(VESK_VIOLET);
    return QStringLiteral(
               "QPushButton{color:%1;background:transparent;border:1px solid %2;"
               "border-radius:14px;font-size:10px;font-weight:600;padding:0 12px;}"
               "QPushButton:hover{border-color:%3;color:%4;}")
        .arg(VESK_MUTED, VESK_BORDER, VESK_VIOLET, VESK_TEXT);
}

QPushButton* button(const QString& text, int height) {
    auto* b = new QPushButton(text);
    b->setFixedHeight(height);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// min(RMS x 10, 1), the loudness that the bars show.
float level_of(double sum_of_squares, std::size_t n) {
    if (n == 0) return 0.0f;
    return std::min(static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(n))) * 10.0f,
                    1.0f);
}

// Runs `fn` on a detached thread; a thread that cannot be started is logged and dropped.
bool spawn(const char* what, std::function<void()> fn) {
    try {
        std::thread([fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
            }
        }).detach();
        return true;
    } catch (const std::exception& e) {
        log(std::string(what) + ": " + e.what());
        return false;
    }
}

// The chunk send: conversion, the request, the answer. On a chunk thread or the finalize
// thread; reads nothing of the page.
void _tx_chunk(const QPointer<MeetingsPage>& page, const MeetingPtr& meeting, int chunk_no,
               const Chunk& chunk, const CaptureFormat& format) {
    std::vector<int16_t> samples;
    std::string error;
    if (!convert_chunk(chunk, format, &samples, &error)) {
        log("Meeting chunk error: " + error);
        return;
    }
    const TranscribeResult result = post_meeting_chunk(samples, usage_language_code());
    if (!result.answered) {
        log("Meeting chunk error: " +
            (result.kind.empty() ? result.error : result.kind + ": " + result.error));
        return;
    }
    if (result.status == STATUS_SIGN_IN_REQUIRED) {
        log("Meeting chunk: 401 — sign-in required");
        _prompt_sign_in();
        return;
    }
    if (is_failure_status(result.status)) {
        log("Meeting chunk error: " + status_error(result.status));
        return;
    }
    const AnswerText answer = read_answer_text(result.body);
    if (!answer.ok) {
        log("Meeting chunk error: " + answer.error);
        return;
    }
    if (answer.text.empty()) return;
    const QString text = QString::fromStdString(answer.text);
    run_on_gui([page, meeting, chunk_no, text] {
        if (page) emit page->_append_sig(text, meeting, chunk_no);
    });
}

}  // namespace

namespace {

// The answer of find_loopback: -1 while it is not known yet, then 0 or 1.
std::atomic<int> loopback_answer{-1};

}  // namespace

bool LOOPBACK_AVAILABLE() {
    return loopback_answer.load() == 1;
}

void find_loopback() {
    const bool available = platform::loopback_available();
    loopback_answer.store(available ? 1 : 0);
    run_on_gui([] {
        if (MeetingsPage* page = meetings_page()) page->_show_loopback_answer();
    });
}

MeetingsPage* meetings_page() {
    return the_page;
}

void finish_meetings_before_quit(std::chrono::milliseconds wait) {
    if (the_page) the_page->finish_before_quit(wait);
}

void SystemAudioObjects::release() {
    // Each on its own; failures are ignored.
    if (silence_stream) silence_stream->stop();
    silence_stream.reset();
    silence_session.reset();
    capture_session.reset();
}

MeetingsPage::MeetingsPage() {
    qRegisterMetaType<MeetingPtr>("talvo::MeetingPtr");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_rec_bar());
    column->addWidget(build_live_transcript());
    column->addWidget(build_history(), 1);

    connect(&_tick_timer, &QTimer::timeout, this, &MeetingsPage::_tick);
    connect(&_chunk_timer, &QTimer::timeout, this, &MeetingsPage::_send_chunk);
    connect(this, &MeetingsPage::_append_sig, this, &MeetingsPage::_append_text);
    _set_source(QStringLiteral("mic"));
    refresh_history();
    if (!the_page) the_page = this;
}

MeetingsPage::~MeetingsPage() {
    _recording.store(false);
    _stream.reset();
    _loopback_stream.reset();
    _system.release();
    if (the_page == this) the_page = nullptr;
}

QWidget* MeetingsPage::build_rec_bar() {
    _rec_bar = new QWidget;
    _rec_bar->setObjectName(QStringLiteral("rec_bar"));
    _rec_bar->setAttribute(Qt::WA_StyledBackground);
    _rec_bar->setStyleSheet(
        QStringLiteral("QWidget#rec_bar{background:%1;border-bottom:1px solid %2;}")
            .arg(VESK_PANEL, VESK_BORDER));
    auto* bar = new QVBoxLayout(_rec_bar);
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setSpacing(8);

    _idle_row = new QWidget;
    auto* idle = new QVBoxLayout(_idle_row);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(8);
    auto* sources = new QHBoxLayout;
    sources->setSpacing(6);
    _mic_src_btn = button(QStringLiteral("\U0001F3A4  Microphone"), 28);
    _sys_src_btn = button(QStringLiteral("\U0001F50A  System Audio"), 28);
    _show_loopback_answer();
    connect(_mic_src_btn, &QPushButton::clicked, this, [this] { _set_source("mic"); });
    connect(_sys_src_btn, &QPushButton::clicked, this, [this] { _set_source("system"); });
    sources->addStretch();
    sources->addWidget(_mic_src_btn);
    sources->addWidget(_sys_src_btn);
    sources->addStretch();
    idle->addLayout(sources);
    auto* start_row = new QHBoxLayout;
    _start_btn = button(QString(), 40);
    _start_btn->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %1;"
                       "border-radius:20px;font-size:12px;font-weight:600;padding:0 20px;}"
                       "QPushButton:hover{background:%1;color:#fff;}")
            .arg(VESK_VIOLET));
    connect(_start_btn, &QPushButton::clicked, this, &MeetingsPage::_start_recording);
    start_row->addStretch();
    start_row->addWidget(_start_btn);
    start_row->addStretch();
    idle->addLayout(start_row);
    bar->addWidget(_idle_row);

    _active_row = new QWidget;
    auto* active = new QVBoxLayout(_active_row);
    active->setContentsMargins(0, 0, 0, 0);
    active->setSpacing(8);
    auto* timer_row = new QHBoxLayout;
    timer_row->setSpacing(10);
    _wave = new WaveformWidget(9, VESK_VIOLET);
    _wave->setFixedSize(72, 28);
    _wave->set_level_source([this] { return static_cast<double>(level()); });
    _time_lbl = _lbl(QStringLiteral("00:00"), QStringLiteral("#FFFFFF"), 28, true);
    _words_badge = _lbl(QStringLiteral("0 words"), VESK_MUTED, 10);
    timer_row->addStretch();
    timer_row->addWidget(_wave, 0, Qt::AlignVCenter);
    timer_row->addWidget(_time_lbl, 0, Qt::AlignVCenter);
    timer_row->addWidget(_words_badge, 0, Qt::AlignVCenter);
    timer_row->addStretch();
    active->addLayout(timer_row);
    auto* stop_row = new QHBoxLayout;
    _stop_btn = button(QStringLiteral("\u23F9  Stop && Save"), 34);
    _stop_btn->setStyleSheet(
        QStringLiteral("QPushButton{color:#fff;background:%1;border:none;border-radius:8px;"
                       "font-size:11px;font-weight:600;padding:0 20px;}"
                       "QPushButton:hover{background:#dc2626;}")
            .arg(VESK_RED));
    connect(_stop_btn, &QPushButton::clicked, this, &MeetingsPage::_stop_save);
    stop_row->addStretch();
    stop_row->addWidget(_stop_btn);
    stop_row->addStretch();
    active->addLayout(stop_row);
    _active_row->hide();
    bar->addWidget(_active_row);
    return _rec_bar;
}

QWidget* MeetingsPage::build_live_transcript() {
    _live_wrap = new QWidget;
    _live_wrap->setObjectName(QStringLiteral("live_wrap"));
    _live_wrap->setAttribute(Qt::WA_StyledBackground);
    _live_wrap->setStyleSheet(
        QStringLiteral("QWidget#live_wrap{background:%1;border-bottom:1px solid %2;}")
            .arg(VESK_PANEL2, VESK_BORDER));
    auto* column = new QVBoxLayout(_live_wrap);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    column->addWidget(_lbl(QStringLiteral("LIVE TRANSCRIPT"), VESK_MUTED, 9, true));
    _live_tx = new QTextEdit;
    _live_tx->setReadOnly(true);
    _live_tx->setFixedHeight(100);
    _live_tx->setPlaceholderText(QStringLiteral("Recording… speak clearly"));
    _live_tx->setStyleSheet(QStringLiteral("QTextEdit{background:%1;color:%2;border:1px solid %3;"
                                           "border-radius:6px;padding:8px;font-size:11px;}")
                                .arg(VESK_PANEL, VESK_TEXT, VESK_BORDER));
    column->addWidget(_live_tx);
    _live_wrap->hide();
    return _live_wrap;
}

QWidget* MeetingsPage::build_history() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new QWidget;
    heading->setAttribute(Qt::WA_StyledBackground);
    heading->setStyleSheet(QStringLiteral("background:%1;").arg(VESK_PANEL));
    auto* heading_row = new QHBoxLayout(heading);
    heading_row->setContentsMargins(16, 8, 16, 6);
    heading_row->addWidget(_lbl(QStringLiteral("PREVIOUS MEETINGS"), VESK_MUTED, 9, true));
    heading_row->addStretch();
    column->addWidget(heading);

    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setStyleSheet(QStringLiteral("border:none;background:transparent;"));
    _cards_widget = new QWidget;
    _cards_widget->setObjectName(QStringLiteral("cards"));
    _cards_widget->setAttribute(Qt::WA_StyledBackground);
    _cards_widget->setStyleSheet(QStringLiteral("QWidget#cards{background:%1;}").arg(VESK_PANEL));
    _cards_lay = new QVBoxLayout(_cards_widget);
    _cards_lay->setContentsMargins(0, 0, 0, 0);
    _cards_lay->setSpacing(0);
    _cards_lay->addStretch();
    _scroll->setWidget(_cards_widget);
    column->addWidget(_scroll, 1);
    return box;
}

void MeetingsPage::_show_loopback_answer() {
    // Until the answer is known the button waits, disabled, without the tooltip.
    const int answer = loopback_answer.load();
    _sys_src_btn->setEnabled(answer == 1);
    _sys_src_btn->setToolTip(
        answer == 0 ? QStringLiteral("System audio capture needs a component that is not installed")
                    : QString());
}

void MeetingsPage::_set_source(const QString& source) {
    _source = source == QStringLiteral("system") ? QStringLiteral("system") : QStringLiteral("mic");
    const bool system = _source == QStringLiteral("system");
    _mic_src_btn->setStyleSheet(source_style(!system));
    _sys_src_btn->setStyleSheet(source_style(system));
    _start_btn->setText(system ? QStringLiteral("\U0001F50A  Start New Meeting")
                               : QStringLiteral("\U0001F3A4  Start New Meeting"));
}

void MeetingsPage::_start_recording() {
    if (_meeting_active) return;
    _meeting = std::make_shared<Meeting>();
    if (_source == QStringLiteral("mic")) {
        close_dictation_stream();
        _meeting->began_with_mic = true;
    }
    _meeting_active = true;
    _elapsed = 0;
    _words = 0;
    {
        std::lock_guard lock(_chunks_lock);
        _chunks = Chunk();
    }
    _level.store(0.0f);
    _recording.store(true);

    _live_tx->clear();
    _time_lbl->setText(QStringLiteral("00:00"));
    _words_badge->setText(QStringLiteral("0 words"));
    _idle_row->hide();
    _active_row->show();
    _live_wrap->show();

    _wave->start();
    _tick_timer.start(TICK_MS);
    _chunk_timer.start(CHUNK_MS);

    if (_source == QStringLiteral("system") && LOOPBACK_AVAILABLE()) {
        _start_loopback();
    } else {
        _meeting->format = CaptureFormat{};
        if (std::string error = _open_mic(); !error.empty()) log("Meeting mic stream: " + error);
    }
}

std::string MeetingsPage::_open_mic() {
    platform::InputFormat format;
    format.rate = MEETING_RATE;
    format.channels = 1;
    format.suggested_latency_s = MIC_LATENCY_S;
    std::string error;
    _stream = platform::open_default_input(
        format, [this](const float* samples, std::size_t frames) { _audio_cb(samples, frames); },
        &error);
    if (!_stream && error.empty()) error = "the stream could not be opened";
    return _stream ? std::string() : error;
}

void MeetingsPage::_start_loopback() {
    std::string error;
    // 1. The capture's own connection to the sound system.
    _system.capture_session = platform::open_sound_session(&error);
    if (!_system.capture_session) return _fall_back_to_mic(error);
    // 2. and 3. The loopback capture of the default output and its format.
    const std::optional<platform::LoopbackDevice> device =
        _system.capture_session->default_loopback();
    if (!device) return _fall_back_to_mic(NO_LOOPBACK_ERROR);
    _loopback_rate = device->rate;
    _loopback_channels = device->channels;
    // 4. The silence renderer, on the output device listed just before the loopback capture.
    {
        std::string silence_error;
        _system.silence_session = platform::open_sound_session(&silence_error);
        if (_system.silence_session) {
            _system.silence_stream = _system.silence_session->open_silence(
                std::max(0, device->index - 1), device->rate, &silence_error);
            if (_system.silence_stream) silence_error = _system.silence_stream->start();
        }
        if (!silence_error.empty()) log("Silence renderer: " + silence_error);
    }
    // 5. The capture stream.
    _loopback_stream = _system.capture_session->open_loopback(
        *device,
        [this](const int16_t* samples, std::size_t frames) { _loopback_cb(samples, frames); },
        &error);
    if (!_loopback_stream) return _fall_back_to_mic(error);
    if (error = _loopback_stream->start(); !error.empty()) {
        _loopback_stream.reset();
        return _fall_back_to_mic(error);
    }
    // 6.
    _meeting->format = CaptureFormat{true, device->rate, device->channels};
}

void MeetingsPage::_fall_back_to_mic(const std::string& error) {
    log("Loopback stream error: " + error);
    emit _append_sig(QStringLiteral("[System audio unavailable — switched to mic: %1]")
                         .arg(QString::fromStdString(error)),
                     _meeting, 0);
    _set_source(QStringLiteral("mic"));
    _meeting->format = CaptureFormat{};
    if (std::string e = _open_mic(); !e.empty()) log("Fallback mic stream: " + e);
}

void MeetingsPage::_audio_cb(const float* samples, std::size_t frames) {
    if (!_recording.load(std::memory_order_relaxed)) return;
    std::vector<float> block(samples, samples + frames);
    double sum = 0.0;
    for (float s : block) sum += static_cast<double>(s) * s;
    _level.store(level_of(sum, frames), std::memory_order_relaxed);
    std::lock_guard lock(_chunks_lock);
    if (_recording.load()) _chunks.mic.push_back(std::move(block));
}

void MeetingsPage::_loopback_cb(const int16_t* samples, std::size_t frames) {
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

Chunk MeetingsPage::_take_blocks() {
    std::lock_guard lock(_chunks_lock);
    Chunk taken = std::move(_chunks);
    _chunks = Chunk();
    return taken;
}

void MeetingsPage::_tick() {
    if (!_recording.load()) return;
    ++_elapsed;
    _time_lbl->setText(QString::fromStdString(clock_text(_elapsed)));
}

void MeetingsPage::_send_chunk() {
    if (!_recording.load() || !_meeting) return;
    Chunk chunk = _take_blocks();
    if (chunk.empty()) return;
    _launch_chunk(_meeting, _meeting->next_chunk++, std::move(chunk));
}

void MeetingsPage::_launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk) {
    {
        std::lock_guard lock(meeting->lock);
        ++meeting->in_flight;
    }
    auto done = [meeting] {
        std::lock_guard lock(meeting->lock);
        --meeting->in_flight;
        meeting->changed.notify_all();
    };
    const bool started = spawn("Meeting chunk error", [page = QPointer<MeetingsPage>(this), meeting,
                                                       chunk_no, chunk = std::move(chunk), done] {
        _tx_chunk(page, meeting, chunk_no, chunk, meeting->format);
        done();
    });
    if (!started) done();
}

void MeetingsPage::_append_text(const QString& text, const MeetingPtr& meeting, int chunk) {
    if (!meeting || text.trimmed().isEmpty()) return;
    const std::string utf8 = text.toStdString();
    meeting->add_text(chunk, utf8);
    const long long words = count_meeting_words(utf8);
    meeting->words += words;
    if (meeting == _meeting && _recording.load()) {
        _words = meeting->words;
        _words_badge->setText(QString::fromStdString(words_text(meeting->words)));
        _live_tx->append(text);
    }
    // The day's words, written by a worker: the window's thread touches no record file.
    if (words > 0) {
        ++_word_writes;
        if (!spawn("add_words_today", [this, words] {
                add_words_today(words);
                --_word_writes;
            }))
            --_word_writes;
    }
}

void MeetingsPage::_stop_save() {
    if (!_recording.load()) return;
    _recording.store(false);
    _tick_timer.stop();
    _chunk_timer.stop();
    // No callback delivers a block after this.
    _stream.reset();
    if (_loopback_stream) _loopback_stream->stop();
    _loopback_stream.reset();
    _wave->stop();
    _level.store(0.0f);
    _meeting_active = false;

    Chunk rest = _take_blocks();
    MeetingPtr meeting = std::move(_meeting);
    _meeting.reset();
    SystemAudioObjects objects = std::move(_system);
    _system = SystemAudioObjects();

    _active_row->hide();
    _live_wrap->hide();
    _idle_row->show();

    // The last chunk is cut here, on the GUI thread, so that it keeps its number.
    const int last_no = meeting->next_chunk++;
    const bool has_rest = !rest.empty();
    if (has_rest) _launch_chunk(meeting, last_no, std::move(rest));
    {
        std::lock_guard lock(_final_lock);
        _final.push_back(meeting);
    }
    auto holder = std::make_shared<SystemAudioObjects>(std::move(objects));
    const bool started = spawn("Meeting save", [this, meeting, elapsed = _elapsed, holder] {
        _finalize(meeting, elapsed, std::move(*holder));
    });
    if (!started) _finalized(meeting);
}

void MeetingsPage::_finalized(const MeetingPtr& meeting) {
    std::lock_guard lock(_final_lock);
    std::erase(_final, meeting);
}

int MeetingsPage::finalizing() const {
    std::lock_guard lock(_final_lock);
    return static_cast<int>(_final.size());
}

void MeetingsPage::_finalize(MeetingPtr meeting, int elapsed, SystemAudioObjects objects) {
    // 1. Every chunk request of the meeting has ended (each is bounded by its time-outs),
    // the last one included, or the program is quitting.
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
        std::string transcript;
        long long words = 0;
        run_on_gui_and_wait([&] {
            transcript = meeting->transcript();
            words = meeting->words;
        });
        const WallTime now = now_wall();
        Json record = Json::object();
        record["date"] = format_local_time(now, "%Y-%m-%d");
        record["time"] = format_local_time(now, "%H:%M");
        record["duration_s"] = elapsed;
        record["words"] = words;
        record["transcript"] = transcript;
        append_meeting(record);
        QPointer<MeetingsPage> page(this);
        run_on_gui([page] {
            if (page) page->refresh_history();
        });
    }
    // 4.
    if (meeting->began_with_mic) open_dictation_stream();
    _finalized(meeting);
}

void MeetingsPage::finish_before_quit(std::chrono::milliseconds wait) {
    if (_recording.load()) _stop_save();
    // The finalize steps need the GUI thread for their texts, so the events go on meanwhile.
    auto run_events_while_finalizing = [this](qint64 ms) {
        QElapsedTimer clock;
        clock.start();
        while (!idle() && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    run_events_while_finalizing(wait.count());
    if (idle()) return;
    log("Meeting quit: the last chunk did not come back within " +
        std::to_string(wait.count() / 1000) + " s; the meeting is saved without it");
    {
        std::lock_guard lock(_final_lock);
        for (const MeetingPtr& m : _final) {
            std::lock_guard meeting_lock(m->lock);
            m->stop_waiting = true;
            m->changed.notify_all();
        }
    }
    // Saving what it has is quick; a disk that hangs does not hold the exit for long.
    run_events_while_finalizing(QUIT_SAVE_MS);
}

}  // namespace talvo

namespace talvo {

void MeetingsPage::refresh_history() {
    // The file is read by a worker: the window's thread reads no record file.
    QPointer<MeetingsPage> page(this);
    ++_history_loads;
    const bool started = spawn("Meeting history", [this, page] {
        Json records = load_meetings();
        run_on_gui([page, records = std::move(records)] {
            if (page) page->_show_history(records);
        });
        --_history_loads;
    });
    if (!started) {
        --_history_loads;
        _show_history(Json::array());
    }
}

void MeetingsPage::_show_history(const Json& records) {
    // Everything above the closing stretch goes.
    while (_cards_lay->count() > 1) {
        QLayoutItem* item = _cards_lay->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const std::size_t n = records.is_array() ? records.size() : 0;
    if (n == 0) {
        QLabel* empty =
            _lbl(QStringLiteral("No meetings yet — start your first one above."), VESK_MUTED, 11);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        _cards_lay->insertWidget(0, empty);
    } else {
        // The last 50, inserted from the most recent up: the oldest of them ends at the top.
        const std::size_t first = n > MAX_CARDS ? n - MAX_CARDS : 0;
        for (std::size_t i = n; i-- > first;)
            _cards_lay->insertWidget(0, new MeetingCard(records[i], _cards_widget));
    }
    emit history_rebuilt();
}

}  // namespace talvo
