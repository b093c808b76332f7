// talvo-recognizer-bench: the local service's recogniser (decoder pools, takes cut at their
// pauses, its decoder settings) against the one-decoder service (--one-decoder with
// PocketSphinx's default settings: every take whole, one after another), both running side by
// side and measured in turn, round by round, so that every figure is a ratio within one run.
//
// Times are round trips as the app sees them (the WAV body over HTTPS to the answer), medians
// of the rounds:
//   - a dictation of two sentences with a pause between them (7.5 s);
//   - one sentence without a pause (7.1 s), which no cut can shorten;
//   - a long dictation (75 s);
//   - the dictation sent while a 10 s meeting chunk is being decoded, against its time alone;
// first on all the processors, then with both services limited to two (as taskset -c 0,1
// does: the service is started with that affinity mask). The goals are judged on both, in
// seconds and as ratios to the one-decoder service in the same run.
//
// Accuracy: the word error rate of both services on the speech set (tests/service/
// speech_set.h: human recordings and espeak-ng speech) and on the takes above. The program
// fails when the recogniser's rate is more than one point above the one-decoder service's.
//
//   talvo-recognizer-bench [--rounds N]     (7 by default)
//   talvo-recognizer-bench --model openai/whisper-base   (the recogniser with Whisper)
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/endpoints.h"
#include "service/http_session.h"
#include "service/speech_set.h"
#include "service/token_maker.h"
#include "service/transcription.h"
#include "service/wav.h"
#include "support/local_service.h"

namespace {

using talvo::test::LocalService;
using talvo::test::Utterance;
using Clock = std::chrono::steady_clock;

// With --model, the recogniser is Whisper with that model (the one-decoder service stays
// PocketSphinx); without, PocketSphinx in its pools.
std::string whisper_model;
std::string recogniser_engine() {
    return whisper_model.empty() ? "pocketsphinx" : "whisper";
}
std::vector<std::string> recogniser_args() {
    if (whisper_model.empty()) return {};
    return {"--model", whisper_model};
}

constexpr double ACCURACY_LIMIT_POINTS = 1.0;
// The goals: the dictation in 1.0 s and the long one in 3.0 s, which the one-decoder service
// took 3.1 s and 18.5 s for, and a dictation beside a meeting chunk within 1.2 times its time
// alone. They are judged as ratios to the one-decoder service in the same run too, as a machine
// busy with other work slows both.
constexpr double DICTATION_SECONDS = 1.0, DICTATION_GOAL = 1.0 / 3.1;
constexpr double LONG_TAKE_SECONDS = 3.0, LONG_TAKE_GOAL = 3.0 / 18.5;
constexpr double BESIDE_MEETING_GOAL = 1.2;

// The services running now, stopped by their PIDs when the run is interrupted.
volatile sig_atomic_t service_pids[4] = {0, 0, 0, 0};

void stop_services(int sig) {
    for (auto& pid : service_pids)
        if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    signal(sig, SIG_DFL);
    raise(sig);
}

struct Take {
    Utterance speech;
    std::string wav;
};

Take take_of(Utterance u) {
    std::string wav = talvo::wav_body(u.samples);
    return {std::move(u), std::move(wav)};
}

struct Answer {
    bool ok = false;
    double seconds = 0;
    std::string text;
    std::string error;
};

class Service {
  public:
    // `processors` > 0 limits the service to the first ones.
    Service(std::string label, std::vector<std::string> args, int processors,
            const std::string& engine = "pocketsphinx")
        : label_(std::move(label)) {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        sched_getaffinity(0, sizeof mine, &mine);
        if (processors > 0) {
            cpu_set_t limited;
            CPU_ZERO(&limited);
            for (int c = 0, n = 0; c < CPU_SETSIZE && n < processors; ++c)
                if (CPU_ISSET(c, &mine)) {
                    CPU_SET(c, &limited);
                    ++n;
                }
            sched_setaffinity(0, sizeof limited, &limited);  // the child inherits it
        }
        LocalService::Options o;
        o.point_client = false;
        o.engine = engine;
        o.extra_args = std::move(args);
        service_ = std::make_unique<LocalService>(o);
        sched_setaffinity(0, sizeof mine, &mine);
        for (auto& pid : service_pids)
            if (pid == 0) {
                pid = service_->pid();
                break;
            }
    }
    ~Service() {
        for (auto& pid : service_pids)
            if (pid == service_->pid()) pid = 0;
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    bool running() const { return service_->running(); }
    std::string error() const { return service_->error(); }
    const std::string& label() const { return label_; }

    Answer post(const Take& take, bool meeting) {
        talvo::set_service_endpoints_for_tests(service_->endpoints());
        Answer a;
        const auto t0 = Clock::now();
        const auto r = meeting
                           ? talvo::post_meeting_chunk(take.speech.samples, "en-US", {60.0, 300.0})
                           : talvo::post_dictation(take.wav, "en-US", "", {10.0, 300.0});
        a.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.answered || r.status != 200) {
            a.error = r.answered ? "status " + std::to_string(r.status) : r.kind + ": " + r.error;
            return a;
        }
        const auto text = talvo::read_answer_text(r.body);
        a.ok = text.ok;
        a.text = text.text;
        if (!text.ok) a.error = text.error;
        return a;
    }

    // The service's resident anonymous memory, in MB.
    double anon_mb() const {
        std::ifstream in("/proc/" + std::to_string(service_->pid()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
        return 0;
    }
    // The decoders each pool has made (from the console's lines), and the start-up line.
    std::map<std::string, int> decoders() const {
        std::map<std::string, int> out = {{"dictation", 1}, {"meeting", 0}};
        static const std::regex grew(R"(recogniser: (\d+) of \d+ (\w+) decoders)");
        const std::string console = service_->console();
        for (std::sregex_iterator i(console.begin(), console.end(), grew), end; i != end; ++i)
            out[(*i)[2]] = std::stoi((*i)[1]);
        return out;
    }
    std::string summary() const {
        std::istringstream in(service_->console());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("recogniser: up to", 0) == 0) return line;
        return "";
    }

  private:
    std::string label_;
    std::unique_ptr<LocalService> service_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "talvo-recognizer-bench: %s\n", what.c_str());
    std::exit(2);
}

Answer must(const Answer& a, const Service& s, const Take& t) {
    if (!a.ok) fail(s.label() + " could not transcribe " + t.speech.name + ": " + a.error);
    return a;
}

struct Errors {
    size_t errors = 0;
    size_t words = 0;
    void add(const std::string& reference, const std::string& heard) {
        const auto ref = talvo::test::words_of(reference);
        errors += talvo::test::word_errors(ref, talvo::test::words_of(heard));
        words += ref.size();
    }
    double percent() const { return words ? 100.0 * static_cast<double>(errors) / words : 0; }
};

struct Takes {
    Take dictation, sentence, long_take, meeting;
};

struct Timings {
    std::vector<double> dictation, sentence, long_take, during_meeting, meeting;
    std::vector<double> slowdown;    // each round's dictation beside the meeting chunk over alone
    std::vector<std::string> texts;  // the first round's texts of the four takes
};

// One round on one service: each take alone, then, right after the dictation alone, the same
// dictation while the meeting chunk is being decoded (the pair's ratio is the round's figure, so
// that a change in the machine's other load between rounds cancels out).
void round(Service& s, const Takes& t, Timings* out) {
    const Answer l = must(s.post(t.long_take, false), s, t.long_take);
    const Answer one = must(s.post(t.sentence, false), s, t.sentence);
    const Answer d = must(s.post(t.dictation, false), s, t.dictation);
    out->dictation.push_back(d.seconds);
    out->sentence.push_back(one.seconds);
    out->long_take.push_back(l.seconds);
    Answer m;
    std::thread chunk([&] { m = s.post(t.meeting, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its decoding has begun
    const Answer during = s.post(t.dictation, false);
    chunk.join();
    must(during, s, t.dictation);
    must(m, s, t.meeting);
    out->during_meeting.push_back(during.seconds);
    out->slowdown.push_back(during.seconds / d.seconds);
    out->meeting.push_back(m.seconds);
    if (out->texts.empty()) out->texts = {d.text, one.text, l.text, m.text};
}

void warm_up(Service& s, const Takes& t) {
    // Enough pieces at once for both pools to make all the decoders they will use.
    for (int i = 0; i < 2; ++i) {
        must(s.post(t.long_take, false), s, t.long_take);
        must(s.post(t.meeting, true), s, t.meeting);
        Timings ignored;
        round(s, t, &ignored);
    }
}

void print_row(const char* what, double base, double pooled, const std::string& target) {
    std::printf("  %-42s %8.2f s %8.2f s %7.2f   %s\n", what, base, pooled, pooled / base,
                target.c_str());
}

std::string verdict(bool met, const std::string& goal) {
    return goal + (met ? " (met)" : " (missed)");
}

// The timing rounds for one processor limit; returns the pooled service's texts of the takes.
std::vector<std::string> measure(const char* heading, int processors, const Takes& t, int rounds) {
    Service base("the one-decoder service", {"--one-decoder", "--decoder-settings", ""},
                 processors);
    Service pooled("the recogniser", recogniser_args(), processors, recogniser_engine());
    if (!base.running()) fail(base.error());
    if (!pooled.running()) fail(pooled.error());
    // The one-decoder service has nothing to grow: one dictation opens its connection.
    must(base.post(t.dictation, false), base, t.dictation);
    warm_up(pooled, t);
    Timings tb, tp;
    for (int r = 0; r < rounds; ++r) {
        round(base, t, &tb);
        round(pooled, t, &tp);
    }
    const auto pools = pooled.decoders();
    std::printf(
        "\n%s\n  %s\n  decoders made: %d for dictations, %d for meetings; memory (RssAnon) "
        "%.0f MB against %.0f MB with one decoder\n",
        heading, pooled.summary().c_str(), pools.at("dictation"), pools.at("meeting"),
        pooled.anon_mb(), base.anon_mb());
    std::printf("  %-42s %10s %10s %7s\n", "round trip (median of rounds)", "1 decoder", "pooled",
                "ratio");
    auto goal = [](double ratio, double most) {
        char text[64];
        std::snprintf(text, sizeof text, "<= %.2f", most);
        return verdict(ratio <= most, text);
    };
    // The time goal and the ratio goal.
    auto goals = [&](double one, double pool, double seconds, double ratio) {
        char text[64];
        std::snprintf(text, sizeof text, "<= %.1f s", seconds);
        return verdict(pool <= seconds, text) + ", " + goal(pool / one, ratio);
    };
    print_row(("dictation, two sentences, " +
               std::to_string(t.dictation.speech.seconds()).substr(0, 3) + " s")
                  .c_str(),
              median(tb.dictation), median(tp.dictation),
              goals(median(tb.dictation), median(tp.dictation), DICTATION_SECONDS, DICTATION_GOAL));
    print_row(("one sentence without a pause, " +
               std::to_string(t.sentence.speech.seconds()).substr(0, 3) + " s")
                  .c_str(),
              median(tb.sentence), median(tp.sentence), "");
    print_row(
        ("long dictation, " + std::to_string(t.long_take.speech.seconds()).substr(0, 4) + " s")
            .c_str(),
        median(tb.long_take), median(tp.long_take),
        goals(median(tb.long_take), median(tp.long_take), LONG_TAKE_SECONDS, LONG_TAKE_GOAL));
    print_row("10 s meeting chunk, with the dictation beside", median(tb.meeting),
              median(tp.meeting), "");
    const double base_slow = median(tb.slowdown);
    const double pooled_slow = median(tp.slowdown);
    print_row("dictation during a meeting chunk", median(tb.during_meeting),
              median(tp.during_meeting), "");
    std::printf("  %-42s %8.2fx %8.2fx %7s   %s\n", "  the same over the dictation alone (median)",
                base_slow, pooled_slow, "", goal(pooled_slow, BESIDE_MEETING_GOAL).c_str());
    return tp.texts;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGINT, stop_services);
    signal(SIGTERM, stop_services);
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--model" && i + 1 < argc)
            whisper_model = argv[++i];
        else
            fail("usage: talvo-recognizer-bench [--rounds N] [--model NAME|DIR]");
    }
    talvo::test::TempDataDir data_dir;  // no token: the requests carry the build's API key

    std::string error;
    const auto recorded = talvo::test::recorded_speech(&error);
    if (recorded.empty()) fail(error);
    const auto synthetic = talvo::test::synthetic_speech(talvo::test::speech_texts(),
                                                         talvo::test::speech_voices(), &error);
    if (synthetic.empty()) fail(error);
    auto find = [&](const std::string& name) {
        for (const auto& u : recorded)
            if (u.name.find(name) != std::string::npos) return u;
        fail("the recorded speech has no " + name);
    };
    const Utterance ill = find("0880"), amiable = find("0930"), leisure = find("0870");

    Takes t;
    {
        Utterance pause{"pause", talvo::test::background_of(amiable, 1.2), ""};
        t.dictation = take_of(talvo::test::joined({ill, pause, amiable}, "dictation"));
        t.sentence = take_of(leisure);
        std::vector<Utterance> parts = recorded;
        double seconds = 0;
        for (const auto& u : recorded) seconds += u.seconds();
        for (size_t i = 0; seconds < 75.0 && i < synthetic.size(); ++i) {
            parts.push_back(synthetic[i]);
            seconds += synthetic[i].seconds();
        }
        t.long_take = take_of(talvo::test::joined(parts, "long dictation"));
        t.meeting = take_of(talvo::test::joined({leisure, ill}, "meeting chunk"));
    }

    std::printf(
        "talvo-recognizer-bench: %d rounds; speech set: %zu recorded and %zu synthetic "
        "utterances\n",
        rounds, recorded.size(), synthetic.size());
    const std::vector<std::string> all_texts = measure("all processors", 0, t, rounds);
    const std::vector<std::string> two_texts = measure(
        "two processors (the services' affinity limited to two, as taskset -c 0,1)", 2, t, rounds);

    // Accuracy, on both: the set utterance by utterance, dictations of two and three of one
    // speaker's sentences, and the four takes as decoded above.
    Service base("the one-decoder service", {"--one-decoder", "--decoder-settings", ""}, 0);
    Service pooled("the recogniser", recogniser_args(), 0, recogniser_engine());
    if (!base.running()) fail(base.error());
    if (!pooled.running()) fail(pooled.error());
    std::vector<Utterance> dictations;
    auto add_dictations = [&](const std::vector<Utterance>& speaker, const std::string& who) {
        // Sentences 1-2, 3-5 and 6 with 2 of the speaker's six.
        for (const std::vector<size_t>& pick :
             std::vector<std::vector<size_t>>{{0, 1}, {2, 3, 4}, {5, 1}}) {
            std::vector<Utterance> parts;
            for (size_t i : pick) parts.push_back(speaker.at(i));
            dictations.push_back(talvo::test::joined(parts, who));
        }
    };
    add_dictations(recorded, "recorded");
    const size_t per_voice = talvo::test::speech_texts().size();
    for (size_t v = 0; v + per_voice <= synthetic.size(); v += per_voice)
        add_dictations({synthetic.begin() + static_cast<std::ptrdiff_t>(v),
                        synthetic.begin() + static_cast<std::ptrdiff_t>(v + per_voice)},
                       synthetic[v].name);
    Errors rec_b, rec_p, syn_b, syn_p, dict_b, dict_p, takes_b, takes_p, takes_2;
    auto both = [&](const std::vector<Utterance>& set, Errors* eb, Errors* ep) {
        for (const auto& u : set) {
            const Take take = take_of(u);
            eb->add(u.words, must(base.post(take, false), base, take).text);
            ep->add(u.words, must(pooled.post(take, false), pooled, take).text);
        }
    };
    both(recorded, &rec_b, &rec_p);
    both(synthetic, &syn_b, &syn_p);
    both(dictations, &dict_b, &dict_p);
    const Take* takes[] = {&t.dictation, &t.sentence, &t.long_take, &t.meeting};
    for (size_t i = 0; i < 4; ++i) {
        const Answer b = must(base.post(*takes[i], i == 3), base, *takes[i]);
        takes_b.add(takes[i]->speech.words, b.text);
        takes_p.add(takes[i]->speech.words, all_texts[i]);
        takes_2.add(takes[i]->speech.words, two_texts[i]);
    }
    Errors all_b, all_p;
    for (const auto& [b, p] :
         {std::pair{&rec_b, &rec_p}, {&syn_b, &syn_p}, {&dict_b, &dict_p}, {&takes_b, &takes_p}}) {
        all_b.errors += b->errors;
        all_b.words += b->words;
        all_p.errors += p->errors;
        all_p.words += p->words;
    }
    std::printf("\nword error rate                              1 decoder     pooled   points\n");
    auto row = [](const std::string& what, const Errors& b, const Errors& p) {
        std::printf("  %-42s %8.1f %% %8.1f %% %+7.1f   (%zu words)\n", what.c_str(), b.percent(),
                    p.percent(), p.percent() - b.percent(), b.words);
    };
    row("recorded sentences, one by one", rec_b, rec_p);
    row("synthetic sentences, one by one", syn_b, syn_p);
    row(std::to_string(dictations.size()) + " dictations of 2 or 3 sentences", dict_b, dict_p);
    row("the four timed takes, all processors", takes_b, takes_p);
    row("the four timed takes, two processors", takes_b, takes_2);
    row("all of the above on all processors", all_b, all_p);
    const double points = all_p.percent() - all_b.percent();
    const bool holds = points <= ACCURACY_LIMIT_POINTS;
    std::printf("accuracy %s: %+.1f points against the one-decoder service (at most %+.1f)\n",
                holds ? "holds" : "is lost", points, ACCURACY_LIMIT_POINTS);
    return holds ? 0 : 1;
}
