// The soak: many dictations in a row through the real pipeline, in this process, against the
// local service over HTTPS, with a random fault from the service's controls on most of them,
// while the dashboard refreshes. Each dictation runs `_do_transcribe` on a thread of its own as
// the stop transition starts it; the paste goes to a recorder instead of the keyboard (there is
// no X server here), everything else is the program's own: the shared session, the requests,
// the record files, the analytics event, the dashboard.
//
// It fails when one of these does not hold:
//   - every dictation ends in one of the pipeline's end lines, the one its fault calls for, and
//     one that fails (an error or a 401) keeps its take, in one more line after it;
//   - uploads at the service: at most 2 per dictation, and exactly as many as its fault calls for;
//   - pasted dictations equal the records added (within the history's cap) and the words added
//     to words_today;
//   - the resident memory at the end is within 5 % of what it was after the first 20.
//
//   soak [--dictations N] [--seed S]
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "dictation/pipeline.h"
#include "kit/theme.h"
#include "service/http_session.h"
#include "service/prewarm.h"
#include "service/transcription.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/program_log.h"
#include "ui/dashboard_window.h"

using namespace talvo;

namespace {

using Clock = std::chrono::steady_clock;
const std::string T = "/transcribe";

// Shorter than the program's 20 s so that a stall costs the soak seconds, not minutes.
constexpr double READ_TIMEOUT_S = 2.0;
constexpr double STALL_S = 3.0;

// How a dictation ends, by its last log line.
enum class End { Pasted, Error, SignIn, EmptyText, Unknown };

const char* end_name(End e) {
    switch (e) {
        case End::Pasted:
            return "pasted";
        case End::Error:
            return "error";
        case End::SignIn:
            return "sign-in";
        case End::EmptyText:
            return "empty text";
        case End::Unknown:
            return "no end line";
    }
    return "?";
}

// What the service does to one dictation, and what the pipeline must make of it.
struct Scenario {
    const char* name;
    int weight;
    // Faults for the dictation's uploads, in order; a successful upload answers with text.
    std::vector<nlohmann::json> faults;
    bool answer_text;  // one more upload answers 200 with text
    End end;
    int uploads;
    bool attempt_1_line;
};

nlohmann::json fault(const char* kind, int count = 1) {
    return {{"kind", kind}, {"count", count}, {"path", T}};
}
nlohmann::json status(int code, const std::string& body = "") {
    return {{"kind", "status"}, {"status", code}, {"body", body}, {"path", T}};
}

std::vector<Scenario> scenarios() {
    const nlohmann::json stall = {{"kind", "stall"}, {"seconds", STALL_S}, {"path", T}};
    return {
        {"answered", 40, {}, true, End::Pasted, 1, false},
        {"500", 6, {status(500)}, false, End::Error, 1, false},
        {"401", 5, {status(401)}, false, End::SignIn, 1, false},
        {"garbage", 5, {fault("garbage")}, false, End::Error, 1, false},
        {"empty text", 4, {status(200, R"({"text": "  "})")}, false, End::EmptyText, 1, false},
        {"reset, then answered", 8, {fault("reset")}, true, End::Pasted, 2, true},
        {"reset twice", 4, {fault("reset", 2)}, false, End::Error, 2, true},
        {"closed, then answered", 8, {fault("close")}, true, End::Pasted, 2, true},
        {"closed twice", 4, {fault("close", 2)}, false, End::Error, 2, true},
        {"broken chunked body, then answered",
         5,
         {fault("broken_chunked")},
         true,
         End::Pasted,
         2,
         true},
        {"broken chunked body twice", 2, {fault("broken_chunked", 2)}, false, End::Error, 2, true},
        {"reset, then 500", 3, {fault("reset"), status(500)}, false, End::Error, 2, true},
        {"stall past the read time-out", 2, {stall}, false, End::Error, 1, false},
    };
}

const char* const WORDS[] = {"the",   "meeting", "moved", "to",     "Thursday", "please", "send",
                             "notes", "café",    "Zoë",   "budget", "draft",    "review", "soon"};

std::string random_text(std::mt19937& rng, long long* words) {
    const int n = std::uniform_int_distribution<int>(1, 12)(rng);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += WORDS[std::uniform_int_distribution<size_t>(0, std::size(WORDS) - 1)(rng)];
    }
    *words = n;
    return text;
}

// A dictation that ends without text keeps its take, and says so after its end line.
End end_of(const std::vector<std::string>& lines, bool* kept) {
    static const std::regex kept_line(R"(^_do_transcribe: take kept as failed/take-\S+\.take$)");
    *kept = !lines.empty() && std::regex_search(lines.back(), kept_line);
    if (lines.size() < (*kept ? 2u : 1u)) return End::Unknown;
    const std::string& last = lines[lines.size() - (*kept ? 2 : 1)];
    static const std::regex done(R"(^_do_transcribe: done — paste took \d+\.\d{3}s, total )");
    static const std::regex error(R"(^Transcribe error after \d+\.\d{3}s: \w+: .+$)");
    static const std::regex responded_200(R"(^_do_transcribe: server responded 200 in )");
    if (std::regex_search(last, done)) return End::Pasted;
    if (std::regex_search(last, error)) return End::Error;
    if (last == "Transcribe: 401 — sign-in required") return End::SignIn;
    if (std::regex_search(last, responded_200)) return End::EmptyText;
    return End::Unknown;
}

long rss_kib() {
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A history of `n` earlier dictations, as a regular user has one: the dashboard shows its full
// list of rows from the first dictation on.
void write_history(size_t n) {
    Json records = Json::array();
    for (size_t i = 0; i < n; ++i)
        records.push_back({{"time", "09:30"},
                           {"date", "2026-12-01"},
                           {"text", "an earlier dictation, number " + std::to_string(i + 1)},
                           {"words", 4},
                           {"duration_s", 2.5}});
    save_stats(records);
}

struct Overlay : OverlayHandle {
    void set_state(const std::string&) override {}
};

struct Options {
    int dictations = 200;
    unsigned seed = 20261220;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dictations" || arg == "--seed") && i + 1 < argc) {
            const long v = std::strtol(argv[++i], nullptr, 10);
            if (v <= 0) return false;
            if (arg == "--dictations") o->dictations = static_cast<int>(v);
            if (arg == "--seed") o->seed = static_cast<unsigned>(v);
        } else {
            return false;
        }
    }
    return true;
}

// Runs the dictations (on a driver thread, while the GUI thread runs the dashboard) and
// returns the failures found.
std::vector<std::string> soak(const Options& opt, test::LocalService& service) {
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        if (failures.size() < 50) failures.push_back(what);
    };
    std::mt19937 rng(opt.seed);
    const auto all = scenarios();
    std::vector<int> weights;
    for (const auto& s : all) weights.push_back(s.weight);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());

    std::map<std::string, int> by_scenario;
    std::map<End, int> by_end;
    long long words_pasted = 0, pasted = 0, uploads_total = 0;
    int max_uploads = 0;
    long rss_after_20 = 0;
    std::vector<std::string> pasted_texts;
    std::mutex pasted_lock;
    set_paste_for_tests([&](const std::string& text) {
        std::lock_guard lock(pasted_lock);
        pasted_texts.push_back(text);
        return std::string();
    });

    const long long words_before = load_usage().value("words_today", 0LL);
    const std::string day_before = load_usage().value("words_today_date", std::string());
    const size_t records_before = load_stats().size();
    const auto t0 = Clock::now();

    // The first dictations go through every kind of fault once, in a random order, so that
    // the memory measured after the first 20 has seen every path; the rest are drawn by weight.
    std::vector<size_t> first(all.size());
    for (size_t i = 0; i < first.size(); ++i) first[i] = i;
    std::shuffle(first.begin(), first.end(), rng);

    for (int d = 0; d < opt.dictations; ++d) {
        const Scenario& s =
            all[static_cast<size_t>(d) < first.size() ? first[static_cast<size_t>(d)] : pick(rng)];
        ++by_scenario[s.name];
        for (const auto& f : s.faults) service.inject(f);
        long long words = 0;
        std::string text;
        if (s.answer_text) {
            text = random_text(rng, &words);
            service.inject(status(200, nlohmann::json{{"text", text}}.dump()));
        }
        const long uploads_before = service.requests(T);
        const size_t lines_before = test::log_messages().size();
        const size_t pasted_before = pasted_texts.size();

        // A tenth of a second of quiet sound, on a thread of its own as the stop transition
        // starts it.
        std::thread(_do_transcribe, Snapshot{AudioBlock(1600, 0.01f)}, 1.0).join();

        std::vector<std::string> lines = test::log_messages();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));
        bool kept = false;
        const End end = end_of(lines, &kept);
        ++by_end[end];
        const long uploads = service.requests(T) - uploads_before;
        uploads_total += uploads;
        max_uploads = std::max(max_uploads, static_cast<int>(uploads));
        const bool attempt_line = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("_do_transcribe: connection error on attempt 1, ", 0) == 0;
        });
        const std::string tag = "dictation " + std::to_string(d + 1) + " (" + s.name + "): ";
        if (end != s.end)
            fail(tag + "ended " + end_name(end) + ", not " + end_name(s.end) + ": " +
                 (lines.empty() ? "" : lines.back()));
        if (kept != (end == End::Error || end == End::SignIn))
            fail(tag + (kept ? "kept its take" : "kept no take"));
        if (uploads > 2) fail(tag + std::to_string(uploads) + " uploads");
        if (uploads != s.uploads)
            fail(tag + std::to_string(uploads) + " uploads, not " + std::to_string(s.uploads));
        if (attempt_line != s.attempt_1_line)
            fail(tag + (attempt_line ? "an unexpected" : "no") + " attempt-1 line");
        if (end == End::Pasted) {
            ++pasted;
            words_pasted += words;
            std::lock_guard lock(pasted_lock);
            // The answer, with the space that follows a dictation; the history keeps the text.
            if (pasted_texts.size() != pasted_before + 1 || pasted_texts.back() != text + " ")
                fail(tag + "pasted something else than the answer");
            const Json history = load_stats();
            if (history.empty() || history.back().value("text", std::string()) != text)
                fail(tag + "the newest record is not the pasted text");
        }
        const long pending = service.counters().value("pending_faults", 0L);
        if (pending != 0) {
            fail(tag + std::to_string(pending) + " faults left unused");
            service.reset_counters();  // so that the next dictations get their own faults
        }
        if (d + 1 == 20) rss_after_20 = rss_kib();
        if ((d + 1) % 50 == 0)
            std::printf("  %d dictations, %.0f s, RSS %.1f MiB, heap in use %.1f MiB\n", d + 1,
                        std::chrono::duration<double>(Clock::now() - t0).count(),
                        rss_kib() / 1024.0, static_cast<double>(mallinfo2().uordblks) / (1 << 20));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_end = rss_kib();
    set_paste_for_tests(nullptr);

    const Json usage = load_usage();
    const long long words_added = usage.value("words_today", 0LL) - words_before;
    const bool same_day =
        usage.value("words_today_date", std::string()) == day_before || day_before.empty();
    const size_t records = load_stats().size();
    const size_t records_expected =
        std::min(records_before + static_cast<size_t>(pasted), MAX_STATS_RECORDS);

    std::printf("soak: %d dictations in %.1f s, seed %u, read time-out %.0f s\n", opt.dictations,
                seconds, opt.seed, READ_TIMEOUT_S);
    std::printf("  faults:");
    for (const auto& [name, n] : by_scenario) std::printf(" %s %d;", name.c_str(), n);
    std::printf("\n  ends:");
    for (const auto& [e, n] : by_end) std::printf(" %s %d;", end_name(e), n);
    std::printf("\n  uploads at the service: %lld (%.2f per dictation, at most %d in one)\n",
                uploads_total, static_cast<double>(uploads_total) / opt.dictations, max_uploads);
    std::printf("  pasted %lld; records %zu -> %zu (expected %zu, cap %zu)\n", pasted,
                records_before, records, records_expected, MAX_STATS_RECORDS);
    std::printf("  words pasted %lld; words_today +%lld%s\n", words_pasted, words_added,
                same_day ? "" : " (the day changed: not compared)");
    if (records != records_expected)
        fail("records: " + std::to_string(records) + ", expected " +
             std::to_string(records_expected));
    if (same_day && words_added != words_pasted)
        fail("words_today rose by " + std::to_string(words_added) + ", pasted " +
             std::to_string(words_pasted));
    if (opt.dictations > 20 && rss_after_20 > 0) {
        const double growth =
            100.0 * static_cast<double>(rss_end - rss_after_20) / static_cast<double>(rss_after_20);
        std::printf("  RSS after 20: %.1f MiB, at the end: %.1f MiB (%+.1f %%)\n",
                    rss_after_20 / 1024.0, rss_end / 1024.0, growth);
        if (growth > 5.0) fail("RSS grew by more than 5 %");
    } else {
        std::printf("  RSS at the end: %.1f MiB (compared only over more than 20 dictations)\n",
                    rss_end / 1024.0);
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        std::fprintf(stderr, "usage: soak [--dictations N] [--seed S]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(app_style_sheet());
    test::TempDir data;
    set_data_dir(data.path());
    write_history(80);

    test::LocalService::Options so;
    so.recognizer = false;  // the answers come from the faults' texts
    test::LocalService service(so);
    if (!service.running()) return std::fprintf(stderr, "%s\n", service.error().c_str()), 1;
    set_dictation_timeouts_for_tests({DICTATION_TIMEOUTS.connect_s, READ_TIMEOUT_S});

    Overlay overlay;
    DashboardWindow dashboard;
    _over = &overlay;
    _dash = &dashboard;
    // The dashboard refreshes after every pasted dictation; here also several times a second.
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &dashboard, [&] { dashboard.refresh_stats(); });
    refresh.start(100);

    std::vector<std::string> failures;
    std::thread driver([&] {
        _prewarm();  // as start-up does
        try {
            failures = soak(opt, service);
        } catch (const std::exception& e) {
            failures.push_back(std::string("the soak stopped: ") + e.what());
        }
        QMetaObject::invokeMethod(
            &app, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    refresh.stop();
    _dash = nullptr;
    _over = nullptr;

    for (const auto& f : failures) std::printf("FAILED: %s\n", f.c_str());
    std::printf(failures.empty() ? "soak: every check held\n" : "soak: %zu checks failed\n",
                failures.size());
    return failures.empty() ? 0 : 1;
}
