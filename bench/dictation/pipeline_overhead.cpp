// The program's own time on the way from the release of the Windows key to the text in the
// focused field of another program, as a user feels it: 20 dictations of a 10-second recording,
// with the dashboard open over a history of 200 records and the overlay shown. The keys go
// through the X server to the program's keyboard hook; the paste lands in a Tk field, which
// notes when its text changed. The local service answers every request with the same text and
// reports its own time for it (upload included), which is subtracted, as is the paste's fixed
// 80 ms wait. Beside the whole: each stage as the program's log and the service's console
// give it, and each stage alone. Runs on a private X server. With --after-trim, each dictation
// comes after the heap gave back its free pages, as it does once the program has waited 30 s.
//
//   pipeline_overhead [--after-trim] [--log]
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/gui_thread.h"
#include "core/handles.h"
#include "core/log.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/capture.h"
#include "dictation/paste.h"
#include "dictation/pipeline.h"
#include "kit/theme.h"
#include "platform/key_injection.h"
#include "platform/process.h"
#include "service/http_session.h"
#include "service/transcription.h"
#include "service/wav.h"
#include "store/corrections.h"
#include "store/record_files.h"
#include "store/vocabulary.h"
#include "support/local_service.h"
#include "ui/dashboard_window.h"
#include "ui/recording_overlay.h"
#include "ui/transcriptions_page.h"

// Xlib's macros (Bool, Status, CursorShape) break Qt's headers: it comes after them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace talvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int DICTATIONS = 20;
constexpr int BLOCKS = 400;  // 400 blocks of 25 ms: 10 s at 16 kHz
constexpr std::size_t BLOCK_SIZE = 400;
constexpr double PASTE_WAIT_MS = 80.0;
const char* const ANSWER = "{\"text\": \"teh words of a dictation\"}";
const char* const PASTED = "the words of a dictation";

double ms_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Spread {
    double median, best, worst;
};

Spread spread(std::vector<double> v) {
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void print_row(const char* name, const std::vector<double>& ms) {
    const Spread s = spread(ms);
    std::printf("  %-44s %8.3f ms  (best %.3f, worst %.3f)\n", name, s.median, s.best, s.worst);
}

// A history of n records over the last weeks, and the usage record; the language is one the
// service does not transcribe, so that no recogniser runs.
void write_data(int n) {
    const std::string today = today_str();
    Json history = Json::array();
    for (int i = 0; i < n; ++i)
        history.push_back({{"time", "10:15"},
                           {"date", previous_day(today, (n - 1 - i) / 10)},
                           {"text",
                            "A sentence of about the usual length, dictated into a mail or a "
                            "chat window, number " +
                                std::to_string(i) + "."},
                           {"words", 16},
                           {"duration_s", 4.3}});
    std::ofstream(data_file(STATS_FILE), std::ios::binary) << history.dump(2);
    std::ofstream(data_file(USAGE_FILE), std::ios::binary) << Json{
        {"language_code", "de-DE"},
        {"words_today", 1234},
        {"words_today_date", today}}.dump(2);
    std::ofstream(data_file(CORRECTIONS_FILE), std::ios::binary) << "{\"teh\": \"the\"}";
}

// Lines of a text that match `rx`, with the first group of each as a number.
std::vector<double> numbers(const std::string& text, const std::regex& rx) {
    std::vector<double> out;
    for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it)
        out.push_back(std::stod((*it)[1].str()));
    return out;
}

// The field's lines: "<CLOCK_MONOTONIC ns> <text>".
struct FieldLine {
    long long ns;
    std::string text;
};
std::vector<FieldLine> field_lines(const std::filesystem::path& file) {
    std::vector<FieldLine> out;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        out.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return out;
}

Clock::time_point from_ns(long long ns) {
    return Clock::time_point(std::chrono::nanoseconds(ns));
}

// The keyboard hook's connection to the X server lives until the process ends; when the private
// server stops at the end, Xlib's default (and Qt's, which calls it) would end the process with
// status 1 from that thread. It ends with the run's own status instead.
int g_status = 0;
int end_with_status(Display*) {
    std::fflush(stdout);
    _exit(g_status);
}

bool wait_for(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool after_trim = false, print_log = false;
    for (int i = 1; i < argc; ++i) {
        after_trim |= std::string(argv[i]) == "--after-trim";
        print_log |= std::string(argv[i]) == "--log";
    }
    test::DesktopEnv desktop({});
    if (!desktop.ok()) return std::fprintf(stderr, "no X server\n"), 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // After Qt's display plug-in, which sets a handler of its own for every Xlib connection.
    XSetIOErrorHandler(end_with_status);
    app.setStyleSheet(app_style_sheet());
    test::TempDir data;
    set_data_dir(data.path());
    write_data(200);
    test::LocalService service;
    if (!service.running()) return std::fprintf(stderr, "%s\n", service.error().c_str()), 1;

    // The program's windows as a user has them: the overlay and the open dashboard.
    RecordingOverlay overlay;
    _over = &overlay;
    DashboardWindow dash;
    _dash = &dash;
    dash.show();
    while (dash.refreshing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // The field that receives the pastes, with the keyboard focus.
    const std::filesystem::path field_file = data.path() / "field.txt";
    const std::string field_pid =
        desktop.output("/usr/bin/python3 '" TIMED_FIELD_PY "' '" + field_file.string() +
                       "' >/dev/null 2>&1 & echo $!");
    const auto ready = std::filesystem::path(field_file.string() + ".ready");
    start_hotkey_listener();

    std::mutex m;
    std::vector<double> stop_ms, pipeline_ms, paste_beyond_ms;
    std::vector<Clock::time_point> last_key;
    Clock::time_point stopped{};
    set_transcribe_handler([&](Snapshot blocks, double elapsed) {
        const auto t = Clock::now();
        {
            std::lock_guard lock(m);
            stop_ms.push_back(ms_since(stopped, t));
        }
        _do_transcribe(std::move(blocks), elapsed);
        std::lock_guard lock(m);
        pipeline_ms.push_back(ms_since(t, Clock::now()));
    });
    // The real paste, timed from the clipboard write to its last key.
    set_paste_for_tests([&](const std::string& text, const std::function<void()>& before_keys) {
        const auto t = Clock::now();
        std::string error = _paste_text(text, before_keys);
        const auto done = Clock::now();
        std::lock_guard lock(m);
        paste_beyond_ms.push_back(ms_since(t, done) - PASTE_WAIT_MS);
        last_key.push_back(done);
        return error;
    });

    std::vector<double> end_to_end_ms, service_ms, own_ms, after_keys_ms;
    std::string failure;
    std::thread driver([&] {
        auto fail = [&](std::string what) {
            failure = std::move(what);
            QMetaObject::invokeMethod(
                qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
        };
        if (!wait_for([&] { return std::filesystem::exists(ready); }, 15))
            return fail("the text field did not come up");
        if (!wait_for(
                [] {
                    return test::read_file(data_file(LOG_FILE)).find("Hotkey listener active") !=
                           std::string::npos;
                },
                10))
            return fail("the keyboard hook did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Display* x = XOpenDisplay(nullptr);
        if (!x) return fail("cannot open the X display");
        const KeyCode super = XKeysymToKeycode(x, XK_Super_L);
        const KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
        const std::regex service_line(R"(POST /transcribe 200 in ([\d.]+))");

        std::vector<float> block(BLOCK_SIZE);
        for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
            block[i] = 0.1f * static_cast<float>(i % 7) - 0.3f;
        for (int d = 0; d <= DICTATIONS; ++d) {
            service.inject_status(200, 1, ANSWER, "/transcribe");
            if (after_trim) platform::return_free_heap();
            XTestFakeKeyEvent(x, super, True, CurrentTime);
            XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
            XFlush(x);
            if (!wait_for(is_recording, 5)) return fail("the chord started no recording");
            for (int b = 0; b < BLOCKS; ++b) _audio_cb(block.data(), block.size());
            {
                std::lock_guard lock(m);
                stopped = Clock::now();
            }
            const auto key_up = stopped;
            XTestFakeKeyEvent(x, super, False, CurrentTime);
            XFlush(x);
            XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
            XFlush(x);
            std::vector<FieldLine> lines;
            if (!wait_for(
                    [&] {
                        lines = field_lines(field_file);
                        return static_cast<int>(lines.size()) > d;
                    },
                    20))
                return fail("nothing was pasted into the field");
            if (lines[d].text != PASTED) return fail("the field got \"" + lines[d].text + "\"");
            std::vector<double> served;
            if (!wait_for(
                    [&] {
                        served = numbers(service.console(), service_line);
                        return static_cast<int>(served.size()) > d;
                    },
                    5))
                return fail("the service reported no time");
            if (!wait_for(
                    [&] {
                        std::lock_guard lock(m);
                        return static_cast<int>(pipeline_ms.size()) > d;
                    },
                    5))
                return fail("the pipeline did not end");
            if (d == 0) continue;  // the first one opens the connection
            const double total = ms_since(key_up, from_ns(lines[d].ns));
            end_to_end_ms.push_back(total);
            service_ms.push_back(served[d] * 1000.0);
            own_ms.push_back(total - served[d] * 1000.0 - PASTE_WAIT_MS);
            {
                std::lock_guard lock(m);
                after_keys_ms.push_back(ms_since(last_key[d], from_ns(lines[d].ns)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        XCloseDisplay(x);
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    if (!field_pid.empty()) kill(std::stoi(field_pid), SIGTERM);
    if (!failure.empty())
        return std::fprintf(stderr, "pipeline_overhead: %s\n", failure.c_str()), 1;

    const std::string log_text = test::read_file(data_file(LOG_FILE));
    auto from_log = [&](const char* pattern) {
        std::vector<double> ms;
        for (double s : numbers(log_text, std::regex(pattern))) ms.push_back(s * 1000.0);
        if (!ms.empty()) ms.erase(ms.begin());  // the first dictation, as above
        return ms;
    };
    std::vector<double> request_ms = from_log(R"(server responded 200 in ([\d.]+)s)");
    for (std::size_t i = 0; i < request_ms.size() && i < service_ms.size(); ++i)
        request_ms[i] -= service_ms[i];
    stop_ms.erase(stop_ms.begin());
    pipeline_ms.erase(pipeline_ms.begin());
    paste_beyond_ms.erase(paste_beyond_ms.begin());

    std::printf(
        "key-up to the text in the field, %d dictations of 10 s, dashboard open over 200 "
        "records%s (median):\n",
        DICTATIONS, after_trim ? ", each after the free heap was given back" : "");
    print_row("end to end", end_to_end_ms);
    print_row("the service's own time (subtracted)", service_ms);
    print_row("the program's own time (minus service, 80 ms)", own_ms);
    std::printf("its stages, each dictation:\n");
    print_row("key-up to the stop transition's hand-over", stop_ms);
    print_row("WAV body (log, ms resolution)", from_log(R"(WAV encoded — \d+ bytes in ([\d.]+)s)"));
    print_row("request beyond the service's time (log)", request_ms);
    print_row("paste beyond its 80 ms wait", paste_beyond_ms);
    std::vector<double> pipeline_beyond;
    for (double ms : pipeline_ms) pipeline_beyond.push_back(ms - PASTE_WAIT_MS);
    print_row("whole pipeline thread, minus the 80 ms", pipeline_beyond);
    print_row("last key sent to the text in the field", after_keys_ms);
    set_transcribe_handler(nullptr);
    set_paste_for_tests(nullptr);

    // Where the time goes: each stage alone, median of 20.
    auto stage = [](const char* name, auto fn) {
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            auto t = Clock::now();
            fn();
            ms.push_back(ms_since(t, Clock::now()));
        }
        std::printf("  %-44s %8.3f ms\n", name, spread(ms).median);
    };
    Snapshot blocks(BLOCKS, AudioBlock(BLOCK_SIZE, 0.1f));
    std::string wav = wav_body(blocks);
    std::printf("stages alone (median of 20):\n");
    stage("WAV body of 10 s", [&] { wav_body(blocks); });
    stage("request, kept-alive session", [&] {
        service.inject_status(200, 1, "{\"text\": \"x\"}", "/transcribe");
        post_dictation(_get_http_session(), wav, "de-DE", "");
    });
    stage("add_words_today", [] { add_words_today(5); });
    stage("append_transcription (200 records)", [] {
        append_transcription(Json{{"time", "10:00"},
                                  {"date", "2026-12-20"},
                                  {"text", "x"},
                                  {"words", 1},
                                  {"duration_s", 1.0}});
    });
    stage("load_vocab + load_corrections", [] { load_vocab(), load_corrections(); });
    stage("log line", [] { log("bench"); });
    int next_row = 1000;
    stage("dashboard: one new row (GUI thread)", [&] {
        std::vector<RowFields> rows;
        for (int i = next_row - TX_LIST_ROWS; i < next_row; ++i)
            rows.push_back({"10:15", 16, "row " + std::to_string(i), "2026-01-05"});
        ++next_row;
        dash._tx_page->show_rows(rows);
    });
    std::atomic<bool> keys_done{false};
    std::thread keys([&] {
        stage("clipboard write from a worker", [] {
            run_on_gui_and_wait(
                [] { QGuiApplication::clipboard()->setText(QStringLiteral("bench")); });
        });
        stage("Ctrl+V keys", [] { platform::press_ctrl_v(); });
        stage("thread start and join", [] { std::thread([] {}).join(); });
        keys_done = true;
    });
    while (keys.joinable()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (keys_done) keys.join();
    }
    std::printf("  pasted text on the clipboard: %s\n",
                QGuiApplication::clipboard()->text().toUtf8().constData());
    _dash = nullptr;
    _over = nullptr;
    if (print_log) std::fputs(log_text.c_str(), stdout);
    return 0;
}
