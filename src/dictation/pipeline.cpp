#include "dictation/pipeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/analytics.h"
#include "core/clock.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/threads.h"
#include "core/version.h"
#include "dictation/paste.h"
#include "service/endpoints.h"
#include "service/sign_in_prompt.h"
#include "service/transcription.h"
#include "service/wav.h"
#include "store/corrections.h"
#include "store/kept_takes.h"
#include "store/record_files.h"
#include "store/unicode_text.h"
#include "store/vocabulary.h"

namespace talvo {

namespace {

// Guards the two replaceable settings below, which are copied out under it and used after its
// release.
std::mutex seams_lock;
Timeouts g_timeouts = DICTATION_TIMEOUTS;
PasteFn g_paste;

// Steady time for measuring durations, which a change of the system clock does not disturb.
double mono_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// The elapsed time rounded to one decimal place, as the history stores it.
double one_decimal(double seconds) {
    // Printing and parsing again gives the double nearest to the one-decimal text: 2.34 becomes
    // "2.3" and then 2.3. Both calls follow the same C locale, so the decimal mark written is the
    // one read.
    return std::strtod(fixed(seconds, 1).c_str(), nullptr);
}

// The paste as the user gets it, or as a test receives it; `before_keys` runs before the
// first key either way.
std::string paste(const std::string& text, const std::function<void()>& before_keys) {
    PasteFn fn;
    {
        // Only the copy is made under the lock: the paste sleeps and waits for the GUI thread, and
        // the setters and dictation_timeouts would block meanwhile.
        std::lock_guard lock(seams_lock);
        fn = g_paste;
    }
    return fn ? fn(text, before_keys) : _paste_text(text, before_keys);
}

// Work on a thread of its own, joined by join() or at the end of the scope; done at once on
// the calling thread when no thread can be started.
class Beside {
  public:
    explicit Beside(const std::function<void()>& work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    ~Beside() { join(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void join() {
        // After a join the thread is no longer joinable, so a second call, or the destructor's,
        // does nothing.
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

struct Failure {
    std::string kind;
    std::string error;
};

// The dictation request, with one more attempt over a new session after a connection failure;
// `who` begins the log line of that reconnect.
HttpResult send_dictation(const std::string& wav, const std::string& language,
                          const std::string& vocabulary, const std::string& who) {
    const Timeouts timeouts = dictation_timeouts();
    HttpResult result;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        result = post_dictation(_get_http_session(), wav, language, vocabulary, timeouts);
        if (result.answered || attempt == 2 || !result.connection_failure) break;
        log(who + ": connection error on attempt 1, resetting session: " + result.error);
        _reset_http_session();
    }
    return result;
}

// A transcribed text as the history keeps it, with its word count.
struct Transcribed {
    long long words = 0;
    double duration_s = 0.0;
    Json record;
};

Transcribed transcribed(const std::string& text, double elapsed_s) {
    Transcribed t;
    t.words = count_words(text);
    t.duration_s = one_decimal(elapsed_s);
    WallTime now = now_wall();
    t.record = Json::object();
    t.record["time"] = format_local_time(now, "%H:%M");
    t.record["date"] = format_local_time(now, "%Y-%m-%d");
    t.record["text"] = text;
    t.record["words"] = t.words;
    t.record["duration_s"] = t.duration_s;
    return t;
}

void track_transcription(const Transcribed& t) {
    _track("transcription_completed",
           {{"words", t.words}, {"duration_s", t.duration_s}, {"app_version", VERSION}});
}

}  // namespace

long long count_words(const std::string& text) {
    long long words = 0;
    bool in_word = false;
    for (char32_t c : decode_utf8(text)) {
        bool space = is_white_space(c);
        // A word is counted at its first character, where a non-space follows a space or the
        // start: "hi  there" counts 2 and blank text 0.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

void set_dictation_timeouts_for_tests(const Timeouts& timeouts) {
    std::lock_guard lock(seams_lock);
    g_timeouts = timeouts;
}

Timeouts dictation_timeouts() {
    std::lock_guard lock(seams_lock);
    return g_timeouts;
}

void set_paste_for_tests(PasteFn fn) {
    std::lock_guard lock(seams_lock);
    g_paste = std::move(fn);
}

void set_paste_for_tests(std::function<std::string(const std::string&)> fn) {
    // An empty function must clear the setting. Wrapped in the lambda below it would make a
    // non-empty PasteFn, so paste() would call it and throw instead of using _paste_text.
    if (!fn) return set_paste_for_tests(nullptr);
    set_paste_for_tests(PasteFn(
        [fn = std::move(fn)](const std::string& text, const std::function<void()>& before_keys) {
            before_keys();
            return fn(text);
        }));
}

// Takes a literal nullptr, which would otherwise fit both std::function overloads equally and not
// compile.
void set_paste_for_tests(std::nullptr_t) {
    set_paste_for_tests(PasteFn());
}

void _do_transcribe(Snapshot blocks, double elapsed_s) {
    const double t0 = mono_now();
    const WallTime recorded_at = now_wall();
    log("_do_transcribe: start — " + std::to_string(blocks.size()) + " chunks, rec " +
        fixed(elapsed_s, 1) + "s");

    if (blocks.empty()) {
        log("_do_transcribe: 0 chunks — restarting audio stream");
        start_thread("_restart_audio_stream", _restart_audio_stream);
        post_tray_message("Talvo", "Mic reconnected — try again.", TrayIcon::Warning, 3000);
        set_overlay_state("idle");
        return;
    }

    std::string wav;
    std::string language;
    // The take's file while its request is under way: a run that ends before the answer
    // leaves it kept for a retry at the next start.
    std::string in_flight;
    // The take is kept for a retry from the dashboard.
    auto keep = [&] {
        std::string error;
        std::string name = in_flight;
        if (name.empty()) name = keep_take(wav, recorded_at, elapsed_s, language, &error);
        settle_take(name);
        in_flight.clear();
        if (name.empty()) {
            log("_do_transcribe: cannot keep the take: " + error);
            return false;
        }
        log(std::string("_do_transcribe: take kept as ") + KEPT_TAKES_DIR + "/" + name);
        refresh_dashboard();
        return true;
    };
    // The take is done with: its text is pasted, or there is no text to wait for.
    auto let_go = [&] {
        if (in_flight.empty()) return;
        std::string error;
        if (!discard_take(in_flight, &error))
            log(std::string("_do_transcribe: cannot remove ") + KEPT_TAKES_DIR + "/" + in_flight +
                ": " + error);
        in_flight.clear();
    };
    auto error_path = [&](const Failure& f) {
        log("Transcribe error after " + fixed(mono_now() - t0, 3) + "s: " + f.kind + ": " +
            f.error);
        _reset_http_session();
        set_overlay_state("idle");
    };
    auto failed_path = [&](const Failure& f) {
        error_path(f);
        if (keep()) post_tray_message("Talvo", KEPT_MESSAGE, TrayIcon::Warning, 4000);
    };

    try {
        wav = wav_body(blocks);
    } catch (const std::bad_alloc&) {
        log("_do_transcribe: out of memory while encoding");
        set_overlay_state("idle");
        return;
    }
    blocks = Snapshot();  // the samples live on in the body alone
    const double t1 = mono_now();
    log("_do_transcribe: WAV encoded — " + std::to_string(wav.size()) + " bytes in " +
        fixed(t1 - t0, 3) + "s");

    language = usage_language_code();
    const std::string vocabulary = load_vocab();
    {
        // On disk before the first request; a take that cannot be written is sent all the same.
        std::string error;
        in_flight = keep_take_in_flight(wav, recorded_at, elapsed_s, language, &error);
        if (in_flight.empty()) log("_do_transcribe: cannot keep the take before sending: " + error);
    }
    log("_do_transcribe: sending to server (" + service_endpoints().server_url + ")");

    const HttpResult result = send_dictation(wav, language, vocabulary, "_do_transcribe");
    if (!result.answered) return failed_path({result.kind, result.error});

    const double t2 = mono_now();
    log("_do_transcribe: server responded " + std::to_string(result.status) + " in " +
        fixed(t2 - t1, 3) + "s");

    AnswerCheck answer = check_answer(result);
    if (answer.answer == Answer::sign_in_required) {
        log("Transcribe: 401 — sign-in required");
        keep();
        _prompt_sign_in();
        return;
    }
    if (!answer.ok()) return failed_path({answer.kind, answer.error});
    std::string text = std::move(answer.text);

    if (!text.empty()) {
        try {
            Corrections rules = load_corrections();
            if (!rules.empty()) text = apply_corrections(text, rules);
        } catch (const std::exception& e) {
            // The take stays kept: the rules may be mended before its retry.
            return failed_path({"CorrectionError", e.what()});
        }
    }

    set_overlay_state("idle");
    if (text.empty()) {
        let_go();
        return;
    }

    Transcribed done = transcribed(text, elapsed_s);
    const long long words = done.words;
    // The two durable saves run during the paste's 80 ms wait and are joined before its first
    // key: the count and the record stand before any key reaches the focused application,
    // and a failed paste finds them saved too. The dashboard is asked to refresh once they
    // are on disk.
    Beside saves([words, record = std::move(done.record)] {
        add_words_today(words);
        append_transcription(record);
        refresh_dashboard();
    });
    track_transcription(done);

    const double t3 = mono_now();
    log("_do_transcribe: pasting " + std::to_string(words) + " words");
    std::string paste_error = paste(text_to_paste(text), [&saves] { saves.join(); });
    saves.join();
    // The text stands in the history, pasted or not: a retry would count it twice.
    let_go();
    if (!paste_error.empty()) {
        log("_do_transcribe: paste failed: " + paste_error);
        return;
    }
    const double t4 = mono_now();
    log("_do_transcribe: done — paste took " + fixed(t4 - t3, 3) + "s, total " + fixed(t4 - t0, 3) +
        "s");
}

RetryOutcome retry_kept_take(const std::string& name) {
    RetryOutcome out;
    try {
        std::optional<KeptAudio> take = load_kept_take(name);
        if (!take) {
            log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": cannot read the take");
            out.reason = "The recording cannot be read";
            return out;
        }
        const double t0 = mono_now();
        log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": sending to server (" +
            service_endpoints().server_url + ")");
        const std::string language = usage_language_code();
        const std::string vocabulary = load_vocab();
        auto failed = [&](const std::string& kind, const std::string& error,
                          const std::string& reason) {
            log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + " failed after " +
                fixed(mono_now() - t0, 3) + "s: " + kind + ": " + error);
            _reset_http_session();
            out.reason = reason;
            return out;
        };
        const HttpResult result =
            send_dictation(take->wav, language, vocabulary,
                           "Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name);
        AnswerCheck answer = check_answer(result);
        switch (answer.answer) {
            case Answer::no_answer:
                return failed(answer.kind, answer.error,
                              result.connection_failure
                                  ? "Failed again: no connection to the server"
                                  : "Failed again: the server did not answer");
            case Answer::sign_in_required:
                log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name +
                    ": 401 — sign-in required");
                _prompt_sign_in();
                out.reason = "Sign in to transcribe it";
                return out;
            case Answer::error_status:
                return failed(answer.kind, answer.error,
                              "Failed again: the server answered " + std::to_string(answer.status));
            case Answer::unreadable:
                return failed(answer.kind, answer.error,
                              "Failed again: the answer could not be read");
            case Answer::text:
                break;
        }
        std::string text = std::move(answer.text);
        if (!text.empty()) {
            Corrections rules = load_corrections();
            if (!rules.empty()) text = apply_corrections(text, rules);
        }
        if (text.empty()) {
            log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": no text");
            out.reason = "No speech was recognised";
            return out;
        }

        Transcribed done = transcribed(text, take->take.elapsed_s);
        // The record carries the time the user spoke, and takes its place among the others.
        done.record["time"] = take->take.time;
        done.record["date"] = take->take.date;
        const long long words = done.words;
        add_words_today(words);
        insert_transcription(done.record);
        track_transcription(done);
        std::string error;
        if (!discard_take(name, &error))
            log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name +
                ": cannot remove the take: " + error);
        log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": done — " +
            std::to_string(words) + " words");
        // The message of the failure, if it is still up, no longer holds.
        take_down_tray_message(KEPT_MESSAGE);
        refresh_dashboard();
        out.done = true;
        out.text = std::move(text);
        return out;
    } catch (const std::exception& e) {
        log("Retry of " + std::string(KEPT_TAKES_DIR) + "/" + name + ": " + e.what());
        out.reason = "Failed again";
        return out;
    }
}

}  // namespace talvo
