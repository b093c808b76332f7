// talvo-recognizer-bench: the local service's recognisers side by side in one run: PocketSphinx
// and Whisper in each size (tiny, base, small), each a service of its own, started together
// and measured in turn, round by round, so that every comparison is within one run.
//
// Times are round trips as the app sees them (the WAV body over HTTPS to the answer), medians
// of the rounds:
//   - a dictation of two sentences with a pause between them (7.5 s): goal 1.0 s on two
//     processors;
//   - one sentence without a pause (7.1 s);
//   - a long dictation (75 s): goal 5 s on two processors;
// first on all the processors, then with every service limited to two (as taskset -c 0,1
// does: each service is started with that affinity mask).
//
// Accuracy: the word error rate of each on the speech set (tests/service/speech_set.h: human
// recordings and espeak-ng speech, in US English) and on dictations made of its sentences,
// after normalising case, punctuation, numbers written as digits and the title "Mr.", which
// PocketSphinx never writes and Whisper does; goal: Whisper at most a third of PocketSphinx's.
// Then German, French and Spanish sentences spoken by espeak-ng, sent with their language
// codes. And each service's memory with its model loaded (resident and proportional set
// size), and the model's size on disk.
//
// The program fails when the default model misses the accuracy goal.
//
//   talvo-recognizer-bench [--rounds N] [--models tiny,base,small] [--one-decoder]
//
// --one-decoder adds PocketSphinx as one decoder with its default settings (every take whole,
// one after another), the service before its decoder pools. The Whisper models are taken from
// the model cache by name (bench/service/recognizer-figures fetches them first).
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "whisper/model_fetch.h"

namespace {

using talvo::test::LocalService;
using talvo::test::Utterance;
using Clock = std::chrono::steady_clock;

constexpr double DICTATION_SECONDS = 1.0;   // the 7.5 s dictation, on two processors
constexpr double LONG_TAKE_SECONDS = 5.0;   // the 75 s dictation, on two processors
constexpr double ACCURACY_SHARE = 1.0 / 3;  // Whisper's word error rate over PocketSphinx's

// The services running now, stopped by their PIDs when the run is interrupted.
volatile sig_atomic_t service_pids[8] = {0, 0, 0, 0, 0, 0, 0, 0};

void stop_services(int sig) {
    for (auto& pid : service_pids)
        if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "talvo-recognizer-bench: %s\n", what.c_str());
    std::exit(2);
}

struct Engine {
    std::string label;
    std::vector<std::string> args;  // the service's options that choose it
    std::string model;              // the hub name of a Whisper model, empty for PocketSphinx
};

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
    Service(const Engine& engine, int processors) : engine_(engine) {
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
        o.engine.clear();  // the engine's own options choose it
        o.extra_args = engine.args;
        service_ = std::make_unique<LocalService>(o);
        sched_setaffinity(0, sizeof mine, &mine);
        for (auto& pid : service_pids)
            if (pid == 0) {
                pid = service_->pid();
                break;
            }
        if (!service_->running()) fail(engine.label + ": " + service_->error());
    }
    ~Service() {
        for (auto& pid : service_pids)
            if (pid == service_->pid()) pid = 0;
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    const Engine& engine() const { return engine_; }

    Answer post(const Take& take, const std::string& language = "en-US") {
        talvo::set_service_endpoints_for_tests(service_->endpoints());
        Answer a;
        const auto t0 = Clock::now();
        const auto r = talvo::post_dictation(take.wav, language, "", {10.0, 600.0});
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
    Answer must(const Take& take, const std::string& language = "en-US") {
        Answer a = post(take, language);
        if (!a.ok)
            fail(engine_.label + " could not transcribe " + take.speech.name + ": " + a.error);
        return a;
    }

    // Resident and proportional set size in MB (/proc/PID/smaps_rollup).
    std::pair<double, double> memory_mb() const {
        std::ifstream in("/proc/" + std::to_string(service_->pid()) + "/smaps_rollup");
        double rss = 0, pss = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Rss:", 0) == 0) rss = std::stod(line.substr(4)) / 1024.0;
            if (line.rfind("Pss:", 0) == 0) pss = std::stod(line.substr(4)) / 1024.0;
        }
        return {rss, pss};
    }

  private:
    Engine engine_;
    std::unique_ptr<LocalService> service_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Numbers as English words, for comparing "10" with "ten".
std::string spelled(unsigned long n) {
    static const char* ones[] = {"zero",    "one",     "two",       "three",    "four",
                                 "five",    "six",     "seven",     "eight",    "nine",
                                 "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                 "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20) return ones[n];
    if (n < 100) return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + ones[n % 10] : "");
    if (n < 1000)
        return std::string(ones[n / 100]) + " hundred" + (n % 100 ? " " + spelled(n % 100) : "");
    if (n < 1'000'000)
        return spelled(n / 1000) + " thousand" + (n % 1000 ? " " + spelled(n % 1000) : "");
    return std::to_string(n);
}

// The words of a text in lower case, without punctuation (an apostrophe inside a word stays);
// for English also numbers spelled out and "mr" written "mister".
std::vector<std::string> normal_words(const std::string& text, bool english) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    std::vector<std::string> words;
    QString word;
    auto flush = [&] {
        if (word.isEmpty()) return;
        std::string w = word.toStdString();
        word.clear();
        bool digits = english && w.size() <= 6;
        for (char c : w) digits = digits && c >= '0' && c <= '9';
        if (digits) w = spelled(std::stoul(w));
        if (english && w == "mr") w = "mister";
        std::istringstream split(w);
        for (std::string part; split >> part;) words.push_back(part);
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const bool apostrophe = (c == u'\'' || c == QChar(0x2019)) && !word.isEmpty() &&
                                i + 1 < s.size() && s[i + 1].isLetter();
        if (c.isLetterOrNumber() || c.isMark())
            word += c;
        else if (apostrophe)
            word += u'\'';
        else
            flush();
    }
    flush();
    return words;
}

struct Errors {
    size_t errors = 0;
    size_t words = 0;
    void add(const std::string& reference, const std::string& heard, bool english) {
        const auto ref = normal_words(reference, english);
        errors += talvo::test::word_errors(ref, normal_words(heard, english));
        words += ref.size();
    }
    void add(const Errors& other) {
        errors += other.errors;
        words += other.words;
    }
    double percent() const { return words ? 100.0 * static_cast<double>(errors) / words : 0; }
};

struct Takes {
    Take dictation, sentence, long_take;
};

struct Timings {
    std::vector<double> dictation, sentence, long_take;
};

void round(Service& s, const Takes& t, Timings* out) {
    out->long_take.push_back(s.must(t.long_take).seconds);
    out->sentence.push_back(s.must(t.sentence).seconds);
    out->dictation.push_back(s.must(t.dictation).seconds);
}

// A row: the label, then one column per engine.
void print_row(const std::string& what, const std::vector<std::string>& cells) {
    std::printf("  %-40s", what.c_str());
    for (const auto& c : cells) std::printf(" %15s", c.c_str());
    std::printf("\n");
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::vector<std::string> labels(const std::vector<Engine>& engines) {
    std::vector<std::string> out;
    for (const auto& e : engines) out.push_back(e.label);
    return out;
}

// The timing rounds for one processor limit.
void measure(const char* heading, int processors, const std::vector<Engine>& engines,
             const Takes& t, int rounds, bool two) {
    std::vector<std::unique_ptr<Service>> services;
    for (const auto& e : engines) services.push_back(std::make_unique<Service>(e, processors));
    // Every pool makes the decoders it will use, and the first answers load what is lazy.
    for (auto& s : services)
        for (int i = 0; i < 2; ++i) {
            Timings ignored;
            round(*s, t, &ignored);
        }
    std::vector<Timings> timings(services.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < services.size(); ++i) round(*services[i], t, &timings[i]);

    std::printf("\n%s (round trip, median of %d rounds)\n", heading, rounds);
    print_row("", labels(engines));
    auto times = [&](std::vector<double> Timings::*which, double goal) {
        std::vector<std::string> cells, verdicts;
        for (const auto& tm : timings) {
            const double m = median(tm.*which);
            cells.push_back(format("%.2f s", m));
            verdicts.push_back(m <= goal ? "met" : "missed");
        }
        return std::pair{cells, verdicts};
    };
    const auto [dictation, dictation_goal] = times(&Timings::dictation, DICTATION_SECONDS);
    print_row("dictation, two sentences, " + format("%.1f s", t.dictation.speech.seconds()),
              dictation);
    if (two) print_row(format("  goal <= %.1f s", DICTATION_SECONDS), dictation_goal);
    print_row("one sentence, " + format("%.1f s", t.sentence.speech.seconds()),
              times(&Timings::sentence, 0).first);
    const auto [long_take, long_goal] = times(&Timings::long_take, LONG_TAKE_SECONDS);
    print_row("long dictation, " + format("%.1f s", t.long_take.speech.seconds()), long_take);
    if (two) print_row(format("  goal <= %.1f s", LONG_TAKE_SECONDS), long_goal);
    if (!two) {
        std::vector<std::string> rss, pss;
        for (const auto& s : services) {
            const auto [r, p] = s->memory_mb();
            rss.push_back(format("%.0f MB", r));
            pss.push_back(format("%.0f MB", p));
        }
        print_row("memory after the takes: resident (RSS)", rss);
        print_row("  proportional (PSS)", pss);
    }
}

// German, French and Spanish, spoken by espeak-ng at two speeds.
struct Language {
    const char* name;
    const char* code;   // the request's language code
    const char* voice;  // espeak-ng's voice
    std::vector<std::string> sentences;
};

const std::vector<Language>& languages() {
    static const std::vector<Language> all = {
        {"German",
         "de",
         "de",
         {"wir treffen uns morgen früh vor dem bahnhof",
          "bitte schicken sie mir die rechnung bis freitag", "das wetter ist heute schön und warm",
          "ich habe den schlüssel in der küche vergessen"}},
        {"French",
         "fr",
         "fr-fr",
         {"nous allons au marché samedi matin", "pouvez vous envoyer le rapport avant la réunion",
          "la voiture est garée devant la maison", "je voudrais une table pour ce soir"}},
        {"Spanish",
         "es",
         "es",
         {"mañana vamos a la playa con mis amigos", "por favor cierra la puerta cuando salgas",
          "el tren llega tarde otra vez esta semana", "necesito comprar pan y leche para la cena"}},
    };
    return all;
}

// The model's files on disk, in MB.
std::string model_size(const Engine& e) {
    if (e.model.empty()) return "-";
    std::string error;
    const auto dir = talvo::local::whisper::resolve_model(e.model, {}, &error);
    if (!dir) return "?";
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        const auto size = std::filesystem::file_size(entry.path(), ec);
        if (!ec) bytes += size;
    }
    return format("%.0f MB", static_cast<double>(bytes) / 1e6);
}

std::string verdict_text(const std::string& text, std::size_t width = 60) {
    return text.size() > width ? text.substr(0, width - 3) + "..." : text;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGINT, stop_services);
    signal(SIGTERM, stop_services);
    int rounds = 3;
    std::string sizes = "tiny,base,small";
    bool one_decoder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--models" && i + 1 < argc)
            sizes = argv[++i];
        else if (arg == "--one-decoder")
            one_decoder = true;
        else
            fail(
                "usage: talvo-recognizer-bench [--rounds N] [--models tiny,base,small] "
                "[--one-decoder]");
    }
    std::vector<Engine> engines;
    if (one_decoder)
        engines.push_back({"PS, 1 decoder",
                           {"--engine", "pocketsphinx", "--one-decoder", "--decoder-settings", ""},
                           ""});
    engines.push_back({"PocketSphinx", {"--engine", "pocketsphinx"}, ""});
    const std::string default_model(talvo::local::whisper::DEFAULT_WHISPER_MODEL);
    std::istringstream list(sizes);
    for (std::string size; std::getline(list, size, ',');) {
        const std::string model = "openai/whisper-" + size;
        engines.push_back({"whisper-" + size, {"--engine", "whisper", "--model", model}, model});
    }
    const size_t reference = one_decoder ? 1 : 0;  // PocketSphinx as it ships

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
    }

    std::printf(
        "talvo-recognizer-bench: %d rounds; speech set: %zu recorded and %zu synthetic "
        "utterances; %u processors\n",
        rounds, recorded.size(), synthetic.size(), std::thread::hardware_concurrency());
    measure("all processors", 0, engines, t, rounds, false);
    measure("two processors (each service's affinity limited to two, as taskset -c 0,1)", 2,
            engines, t, rounds, true);

    // Accuracy, on all processors.
    std::vector<std::unique_ptr<Service>> services;
    for (const auto& e : engines) services.push_back(std::make_unique<Service>(e, 0));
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
    const size_t n = engines.size();
    std::vector<Errors> rec(n), syn(n), dict(n), english(n);
    std::vector<std::string> first_texts(n);
    auto score = [&](const std::vector<Utterance>& set, std::vector<Errors>& out,
                     const std::string& code, bool is_english,
                     std::vector<std::string>* heard = nullptr) {
        for (const auto& u : set) {
            const Take take = take_of(u);
            for (size_t i = 0; i < n; ++i) {
                const Answer a = services[i]->must(take, code);
                out[i].add(u.words, a.text, is_english);
                if (first_texts[i].empty()) first_texts[i] = a.text;
                if (heard && heard->size() == i) heard->push_back(a.text);
            }
        }
    };
    score(recorded, rec, "en-US", true);
    score(synthetic, syn, "en-US", true);
    score(dictations, dict, "en-US", true);
    std::printf("\nword error rate (case, punctuation, numbers and \"Mr.\" normalised)\n");
    print_row("", labels(engines));
    auto row = [&](const std::string& what, const std::vector<Errors>& e) {
        std::vector<std::string> cells;
        for (const auto& x : e) cells.push_back(format("%.1f %%", x.percent()));
        print_row(what + " (" + std::to_string(e[0].words) + " words)", cells);
    };
    row("English, recorded sentences", rec);
    row("English, synthetic sentences", syn);
    row("English, " + std::to_string(dictations.size()) + " dictations", dict);
    for (size_t i = 0; i < n; ++i) {
        english[i].add(rec[i]);
        english[i].add(syn[i]);
        english[i].add(dict[i]);
    }
    row("English, all of the above", english);
    const double limit = english[reference].percent() * ACCURACY_SHARE;
    std::vector<std::string> goal_cells;
    bool default_met = true;
    for (size_t i = 0; i < n; ++i) {
        if (engines[i].model.empty()) {
            goal_cells.emplace_back("");
            continue;
        }
        const bool met = english[i].percent() <= limit;
        goal_cells.emplace_back(met ? "met" : "missed");
        if (engines[i].model == default_model && !met) default_met = false;
    }
    print_row(format("  goal <= a third of PocketSphinx's, %.1f %%", limit), goal_cells);
    // What each heard of each language's first sentence: a misheard word shows as one, a
    // request's language lost shows as text in another language.
    std::vector<std::pair<std::string, std::vector<std::string>>> heard_texts;
    for (const Language& lang : languages()) {
        std::vector<talvo::test::Voice> voices = {{lang.voice, 150}, {lang.voice, 175}};
        const auto speech = talvo::test::synthetic_speech(lang.sentences, voices, &error);
        if (speech.empty()) fail(error);
        std::vector<Errors> e(n);
        std::vector<std::string> heard;
        score(speech, e, lang.code, false, &heard);
        row(std::string(lang.name) + " (espeak-ng, \"" + lang.code + "\")", e);
        heard_texts.push_back({lang.sentences[0], std::move(heard)});
    }
    std::vector<std::string> sizes_on_disk;
    for (const auto& e : engines) sizes_on_disk.push_back(model_size(e));
    std::printf("\n");
    print_row("model on disk", sizes_on_disk);
    std::printf("\nwhat each heard of \"%s\":\n", recorded[0].words.c_str());
    for (size_t i = 0; i < n; ++i)
        std::printf("  %-15s %s\n", engines[i].label.c_str(), verdict_text(first_texts[i]).c_str());
    for (const auto& [sentence, texts] : heard_texts) {
        std::printf("what each heard of \"%s\":\n", sentence.c_str());
        for (size_t i = 0; i < n && i < texts.size(); ++i)
            std::printf("  %-15s %s\n", engines[i].label.c_str(), verdict_text(texts[i]).c_str());
    }
    std::printf("accuracy goal of the default model (%s) %s\n", default_model.c_str(),
                default_met ? "met" : "missed");
    return default_met ? 0 : 1;
}
