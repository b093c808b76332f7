// The meeting recorder without any widget, with the local service behind it: what a meeting
// sends, what it saves and when, which meeting its texts reach, how it hands the microphone
// over, and the quit. The microphone is simulated by handing recorded speech to the capture
// callback; system audio goes through a real sound server.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/microphone.h"
#include "core/paths.h"
#include "core/single_instance.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_journal.h"
#include "meetings/meeting_recorder.h"
#include "platform/system_audio.h"
#include "service/endpoints.h"
#include "store/file_locks.h"
#include "store/json_file.h"
#include "store/meeting_journal.h"
#include "store/meeting_parts.h"
#include "store/record_files.h"
#include "support/local_service.h"

namespace talvo {
namespace {

const char* SPEECH = "/usr/share/pocketsphinx/test/data/goforward.raw";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "meeting_recorder_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed; gives `done()`.
bool wait_until(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

std::vector<std::vector<float>> speech_blocks() {
    std::ifstream in(SPEECH, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<float>> blocks;
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    for (std::size_t at = 0; at < n; at += 1600) {
        std::vector<float> b;
        for (std::size_t i = at; i < std::min(n, at + 1600); ++i) b.push_back(s[i] / 32768.0f);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// The name of the sink that the sink input named `name` plays on; empty when there is none.
std::string sink_of_input(const test::DesktopEnv& env, const std::string& name) {
    const auto inputs =
        nlohmann::json::parse(env.output("pactl -f json list sink-inputs"), nullptr, false);
    const auto sinks =
        nlohmann::json::parse(env.output("pactl -f json list short sinks"), nullptr, false);
    if (!inputs.is_array() || !sinks.is_array()) return {};
    for (const auto& input : inputs) {
        if (input.value("properties", nlohmann::json::object()).value("media.name", "") != name)
            continue;
        for (const auto& sink : sinks)
            if (sink.value("index", -1) == input.value("sink", -2)) return sink.value("name", "");
    }
    return {};
}

class MeetingRecorderTest : public testing::Test {
  protected:
    // The program's own sound server, with no input at all: a meeting's microphone finds none
    // on any machine, and what it records is only what a test hands its capture callback.
    static void SetUpTestSuite() {
        service = new test::LocalService;
        sound = new test::DesktopEnv({.pulse = true});
        if (sound->ok() && sound->run("pactl unload-module module-null-sink") == 0)
            if (const char* server = std::getenv("PULSE_SERVER")) sound_server = server;
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete sound;
        sound = nullptr;
    }
    void SetUp() override {
        app();
        ASSERT_TRUE(service->running()) << service->error();
        // A test with a sound server of its own has left its address behind.
        ASSERT_FALSE(sound_server.empty()) << "no sound server of the program's own";
        setenv("PULSE_SERVER", sound_server.c_str(), 1);
        set_data_dir(data.path());
        set_service_endpoints_for_tests(service->endpoints());
        service->reset_counters();
        mic = std::make_unique<Microphone>();
        recorder = std::make_unique<MeetingRecorder>(*mic);
        // The tests count the seconds and cut the chunks themselves.
        recorder->set_intervals(std::chrono::hours(24), std::chrono::hours(24));
        QObject::connect(recorder.get(), &MeetingRecorder::started, [this] { ++started; });
        QObject::connect(recorder.get(), &MeetingRecorder::stopped, [this] { ++stopped; });
        QObject::connect(recorder.get(), &MeetingRecorder::saved, [this] { ++saved; });
        QObject::connect(recorder.get(), &MeetingRecorder::fell_back_to_mic,
                         [this] { ++fell_back; });
        QObject::connect(recorder.get(), &MeetingRecorder::text_added,
                         [this](const QString& text, long long words) {
                             shown.push_back(text.toStdString());
                             shown_words = words;
                         });
    }
    void TearDown() override {
        if (recorder) {
            recorder->stop();
            // Every worker of the recorder has ended before the next test goes on.
            wait_until([&] { return recorder->idle(); });
        }
        recorder.reset();
        mic.reset();
    }
    void feed_speech() {
        for (const auto& b : speech_blocks()) recorder->_audio_cb(b.data(), b.size());
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) recorder->_tick();
    }
    bool wait_saved() {
        return wait_until([&] { return recorder->idle(); });
    }
    // In the file's own member order.
    nlohmann::ordered_json meetings_file() const {
        return nlohmann::ordered_json::parse(test::read_file(data_file(MEETINGS_FILE)), nullptr,
                                             false);
    }
    long long words_today() const {
        const auto usage =
            nlohmann::json::parse(test::read_file(data_file(USAGE_FILE)), nullptr, false);
        return usage.is_object() ? usage.value("words_today", 0LL) : 0;
    }
    std::string log_text() const { return test::read_file(data_file(LOG_FILE)); }
    std::vector<std::string> journals() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(DATA_DIR()))
            if (is_meeting_journal_name(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        return names;
    }

    static test::LocalService* service;
    static test::DesktopEnv* sound;
    static std::string sound_server;
    test::TempDir data;
    // The microphone that the meetings share with push-to-talk.
    std::unique_ptr<Microphone> mic;
    int started = 0, stopped = 0, saved = 0, fell_back = 0;
    std::vector<std::string> shown;
    long long shown_words = 0;
    std::unique_ptr<MeetingRecorder> recorder;
};
test::LocalService* MeetingRecorderTest::service = nullptr;
test::DesktopEnv* MeetingRecorderTest::sound = nullptr;
std::string MeetingRecorderTest::sound_server;

TEST_F(MeetingRecorderTest, AMeetingIsSavedWhenItCountedMoreThanFiveSeconds) {
    struct Case {
        const char* name;
        int ticks;
        bool speech;
        int status;  // a status the service answers with; 0 for none
        bool saved;
        bool has_words;
        const char* log_line;
    };
    const Case cases[] = {
        {"five ticks: sent and counted, not saved", 5, true, 0, false, true, nullptr},
        {"six ticks and no audio: saved empty, nothing sent", 6, false, 0, true, false, nullptr},
        {"six ticks with speech", 6, true, 0, true, true, nullptr},
        {"sign-in required", 6, true, 401, true, false, "Meeting chunk: 401 — sign-in required"},
        {"server error", 6, true, 500, true, false, "Meeting chunk error: server answered 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data_file(MEETINGS_FILE));
        std::filesystem::remove(data_file(USAGE_FILE));
        service->reset_counters();
        started = stopped = saved = 0;
        if (c.status) service->inject_status(c.status, 1, "", "/meeting/transcribe");

        recorder->start(QStringLiteral("mic"));
        ASSERT_TRUE(recorder->recording());
        EXPECT_EQ(started, 1);
        EXPECT_EQ(mic->holds(), 1u);             // the microphone meeting holds the microphone
        recorder->start(QStringLiteral("mic"));  // while one records: nothing
        EXPECT_EQ(started, 1);
        if (c.speech) feed_speech();
        ticks(c.ticks);
        EXPECT_EQ(recorder->elapsed(), c.ticks);
        // Given nothing, the meeting records for a while in real time too, so that anything a
        // microphone of the machine's gave would be heard.
        if (!c.speech) wait_until([] { return false; }, 1000);
        recorder->stop();
        EXPECT_FALSE(recorder->recording());
        EXPECT_EQ(stopped, 1);
        ASSERT_TRUE(wait_saved());
        wait_until([] { return false; }, 50);

        EXPECT_EQ(service->requests("/meeting/transcribe"), c.speech ? 1 : 0);
        EXPECT_EQ(mic->holds(), 0u);
        EXPECT_EQ(saved, c.saved ? 1 : 0);
        const auto file = meetings_file();
        if (!c.saved) {
            EXPECT_FALSE(std::filesystem::exists(data_file(MEETINGS_FILE)));
        } else {
            ASSERT_TRUE(file.is_array() && file.size() == 1) << file.dump();
            const auto& r = file[0];
            std::vector<std::string> keys;
            for (const auto& item : r.items()) keys.push_back(item.key());
            // A chunk whose request failed is named as missing, after the transcript.
            std::vector<std::string> expected{"date", "time", "duration_s", "words", "transcript"};
            if (c.status) expected.push_back("missing");
            EXPECT_EQ(keys, expected);
            EXPECT_EQ(r["duration_s"], c.ticks);
            if (c.has_words) {
                EXPECT_GT(r["words"].get<int>(), 0);
                EXPECT_NE(r["transcript"].get<std::string>().find("forward"), std::string::npos)
                    << r.dump();
            } else {
                EXPECT_EQ(r["words"], 0);
                EXPECT_EQ(r["transcript"], "");
            }
        }
        // A meeting saved by its stop leaves no journal, nor does one that is not saved.
        EXPECT_TRUE(journals().empty());
        if (c.has_words) {
            ASSERT_TRUE(wait_until([&] { return words_today() > 0; }));
        } else {
            wait_until([] { return false; }, 100);
            EXPECT_EQ(words_today(), 0);
        }
        if (c.log_line) {
            EXPECT_NE(log_text().find(c.log_line), std::string::npos) << log_text();
        }
    }
}

// The program ends mid-meeting (killed, crashed, the power lost) after two chunks came back and
// a third failed: no finalize step runs, but the meeting's journal holds what it would have
// been saved as, and the next start saves that, once.
TEST_F(MeetingRecorderTest, AMeetingCutShortIsRecoveredFromItsJournalAtTheNextStart) {
    recorder->start(QStringLiteral("mic"));
    const MeetingPtr meeting = recorder->current_meeting();
    for (std::size_t chunk = 1; chunk <= 2; ++chunk) {
        ticks(10);
        feed_speech();
        recorder->_send_chunk();
        ASSERT_TRUE(wait_until([&] { return shown.size() == chunk; })) << log_text();
    }
    ticks(10);
    ASSERT_TRUE(service->inject_status(503, 1, "", "/meeting/transcribe"));
    feed_speech();
    recorder->_send_chunk();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(meeting->lock);
        return meeting->in_flight == 0;
    }));
    wait_until([] { return false; }, 100);  // the last save it asked for
    ASSERT_TRUE(wait_until([&] { return !meeting->journal->writing(); }));

    const std::string name = meeting_journal_name(meeting->id);
    ASSERT_EQ(journals(), std::vector<std::string>{name});
    EXPECT_EQ(std::filesystem::status(data_file(name)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto journal = nlohmann::ordered_json::parse(test::read_file(data_file(name)));
    std::vector<std::string> keys;
    for (const auto& item : journal.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "time", "duration_s", "words", "transcript",
                                              "missing"}));
    EXPECT_EQ(journal["duration_s"], 30);
    EXPECT_EQ(journal["words"], meeting->words);
    const std::string transcript = meeting->transcript();
    EXPECT_EQ(journal["transcript"], transcript);
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), '\n'), 1) << "two texts";
    ASSERT_EQ(journal["missing"].size(), 1u);
    EXPECT_EQ(journal["missing"][0]["chunk"], 3);
    const std::string part = journal["missing"][0]["file"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(data_file(part)));

    // The journal of a meeting that still records is not this run's to recover, even for the
    // copy of the program that holds the single-copy lock.
    ASSERT_EQ(take_instance_lock(nullptr), InstanceLock::Held);
    recover_journals_at_start();
    release_instance_lock();
    EXPECT_EQ(journals(), std::vector<std::string>{name});
    EXPECT_FALSE(std::filesystem::exists(data_file(MEETINGS_FILE)));

    // The end of the program: nothing more of the recorder runs.
    recorder.reset();
    // The next start.
    EXPECT_EQ(recover_meeting_journals(), 1);
    auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0], journal);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos);
    EXPECT_TRUE(journals().empty());
    EXPECT_TRUE(std::filesystem::exists(data_file(part))) << "kept for the retry";
    const std::string log = log_text();
    EXPECT_NE(log.find("] Meeting recovered: " + name + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(meeting->texts[0].second), std::string::npos) << "no transcript in the log";
    EXPECT_EQ(recover_meeting_journals(), 0);
    EXPECT_EQ(meetings_file().size(), 1u);
}

// An answered chunk's samples stay on disk until the journal write that holds its text has
// completed: a program that ends in between leaves a journal whose parts all have their audio.
TEST_F(MeetingRecorderTest, AChunksAudioGoesOnlyOnceItsTextIsInTheJournal) {
    recorder->start(QStringLiteral("mic"));
    const MeetingPtr meeting = recorder->current_meeting();
    ticks(10);
    feed_speech();
    recorder->_send_chunk();
    // Once the request is under way its samples are on disk; from then on the journal's writes
    // wait (they take the lock of the data directory's kept files).
    ASSERT_TRUE(wait_until([&] { return service->requests("/meeting/transcribe") == 1; }));
    std::unique_lock held(kept_takes_lock());
    ASSERT_TRUE(wait_until([&] { return shown.size() == 1; }, 10000))
        << "the answer reached the meeting";
    const std::string part = missing_part_name(meeting->id, 1);
    wait_until([] { return false; }, 200);
    EXPECT_TRUE(meeting->journal->writing());
    EXPECT_TRUE(std::filesystem::exists(data_file(part))) << "removed before its text is safe";
    held.unlock();

    ASSERT_TRUE(wait_until(
        [&] { return !meeting->journal->writing() && !std::filesystem::exists(data_file(part)); }));
    const auto journal = nlohmann::ordered_json::parse(
        test::read_file(data_file(meeting_journal_name(meeting->id))), nullptr, false);
    ASSERT_TRUE(journal.is_object());
    EXPECT_NE(journal["transcript"].get<std::string>().find("forward"), std::string::npos);
    EXPECT_FALSE(journal.contains("missing")) << journal.dump();
}

TEST_F(MeetingRecorderTest, ACutTakesTheBlocksSinceTheLastOneAndAnEmptyCutSendsNothing) {
    recorder->start(QStringLiteral("mic"));
    recorder->_send_chunk();  // nothing captured yet
    feed_speech();
    recorder->_send_chunk();
    recorder->_send_chunk();  // nothing since the last cut
    recorder->stop();         // nothing since the last cut: no last chunk
    ASSERT_TRUE(wait_saved());
    EXPECT_EQ(service->requests("/meeting/transcribe"), 1);
}

// The chunk timer's cut ends the chunk in the middle of the pause of its last second; the rest
// begins the next chunk, before what came since.
TEST_F(MeetingRecorderTest, TheTimersCutFallsInThePauseOfTheChunksLastSecond) {
    recorder->start(QStringLiteral("mic"));
    // Ten and a half seconds of loud sound with a pause of 100 ms at 9.8 s.
    for (int block = 0; block < 105; ++block) {
        std::vector<float> samples(1600);
        for (int i = 0; i < 1600; ++i)
            samples[static_cast<std::size_t>(i)] = block == 98 ? 0.0f : (i % 2 ? 0.4f : -0.4f);
        recorder->_audio_cb(samples.data(), samples.size());
    }
    auto sent_frames = [&] {
        const auto form = service->last_form("/meeting/transcribe");
        if (!form.is_object()) return -1LL;
        for (const auto& part : form["parts"])
            if (!part.value("filename", "").empty()) return (part.value("size", 0LL) - 44) / 2;
        return -1LL;
    };
    recorder->_chunk_due();
    ASSERT_TRUE(wait_until([&] { return service->requests("/meeting/transcribe") == 1; }));
    EXPECT_EQ(sent_frames(), 157600) << "cut at 9.85 s";
    recorder->_audio_cb(std::vector<float>(1600, 0.2f).data(), 1600);
    recorder->_send_chunk();
    ASSERT_TRUE(wait_until([&] { return service->requests("/meeting/transcribe") == 2; }));
    EXPECT_EQ(sent_frames(), 10400 + 1600) << "the rest and the block after it";
    recorder->stop();
    ASSERT_TRUE(wait_saved());
}

TEST_F(MeetingRecorderTest, TextsReachTheirOwnMeetingInChunkOrder) {
    recorder->start(QStringLiteral("mic"));
    const MeetingPtr first = recorder->current_meeting();
    emit recorder->_append_sig(QStringLiteral("two more"), first, 2);
    emit recorder->_append_sig(QStringLiteral("  "), first, 3);  // empty: nothing
    emit recorder->_append_sig(QStringLiteral("two words"), first, 1);
    EXPECT_EQ(first->transcript(), "two words\ntwo more");
    EXPECT_EQ(first->words, 4);
    EXPECT_EQ(shown, (std::vector<std::string>{"two more", "two words"}));
    EXPECT_EQ(shown_words, 4);
    ASSERT_TRUE(wait_until([&] { return words_today() == 4; }));

    // A text of a meeting that has stopped goes to that meeting alone: the one recording now
    // does not show it.
    recorder->stop();
    recorder->start(QStringLiteral("mic"));
    emit recorder->_append_sig(QStringLiteral("late text"), first, 4);
    EXPECT_EQ(first->transcript(), "two words\ntwo more\nlate text");
    EXPECT_TRUE(recorder->current_meeting()->texts.empty());
    EXPECT_EQ(recorder->current_meeting()->words, 0);
    EXPECT_EQ(shown.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return words_today() == 6; }));
}

TEST_F(MeetingRecorderTest, ANewMeetingStartsWhileTheLastChunkOfThePreviousOneIsUnderWay) {
    // The first meeting's last chunk is answered only after 3 s.
    ASSERT_TRUE(service->inject_stall(3.0, 1, "/meeting/transcribe"));
    recorder->start(QStringLiteral("mic"));
    feed_speech();
    ticks(7);
    recorder->stop();
    ASSERT_EQ(recorder->finalizing(), 1);

    recorder->start(QStringLiteral("mic"));
    ASSERT_TRUE(recorder->recording());
    ticks(2);
    // The first meeting's text comes back and is saved with it; the new meeting has none.
    ASSERT_TRUE(wait_saved());
    EXPECT_TRUE(recorder->current_meeting()->texts.empty());
    EXPECT_TRUE(shown.empty());
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["duration_s"], 7);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos);

    recorder->stop();
    ASSERT_TRUE(wait_saved());
    EXPECT_EQ(meetings_file().size(), 1u);  // two ticks: not saved
    EXPECT_EQ(mic->holds(), 0u);
}

// Quitting the application (its event loop ends) stops the recording meeting and saves it
// with its last chunk's text.
TEST_F(MeetingRecorderTest, QuitStopsAndSavesARecordingMeeting) {
    recorder->start(QStringLiteral("mic"));
    feed_speech();
    ticks(8);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(recorder->finalizing(), 0);
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["duration_s"], 8);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos);
}

TEST_F(MeetingRecorderTest, QuitWaitsABoundedTimeForTheLastChunk) {
    ASSERT_TRUE(service->inject_stall(4.0, 1, "/meeting/transcribe"));
    recorder->start(QStringLiteral("mic"));
    feed_speech();
    ticks(6);
    const MeetingPtr meeting = recorder->current_meeting();
    recorder->finish_before_quit(std::chrono::seconds(1));
    EXPECT_EQ(recorder->finalizing(), 0);
    const auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["transcript"], "");
    EXPECT_NE(log_text().find("Meeting quit: the last chunk did not come back within 1 s"),
              std::string::npos);
    // The program would end here; the test lets the stalled request end first.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(meeting->lock);
        return meeting->in_flight == 0;
    }));
}

// A recorder as the program builds it counts each second and cuts a chunk every ten seconds,
// both from the meeting's start.
TEST_F(MeetingRecorderTest, TheRealTimersTickEverySecondAndCutEveryTenSeconds) {
    MeetingRecorder plain(*mic);
    auto* tick = plain.findChild<QTimer*>(QStringLiteral("tick timer"));
    auto* chunk = plain.findChild<QTimer*>(QStringLiteral("chunk timer"));
    ASSERT_TRUE(tick && chunk);
    EXPECT_FALSE(tick->isActive());
    EXPECT_FALSE(chunk->isActive());
    plain.start(QStringLiteral("mic"));
    EXPECT_TRUE(tick->isActive());
    EXPECT_TRUE(chunk->isActive());
    EXPECT_EQ(tick->intervalAsDuration(), std::chrono::seconds(1));
    EXPECT_EQ(chunk->intervalAsDuration(), std::chrono::seconds(10));
    EXPECT_GT(chunk->remainingTime(), 9000);
    plain.stop();
    EXPECT_FALSE(chunk->isActive());
    ASSERT_TRUE(wait_until([&] { return plain.idle(); }));
}

// System audio through a real sound server: what plays on the default output is captured from
// its monitor, converted from the output's own format and transcribed; push-to-talk keeps its
// stream. Without an output, the notice comes first and the microphone records instead.
TEST_F(MeetingRecorderTest, SystemAudioRecordsWhatPlaysAndFallsBackWithoutAnOutput) {
    test::DesktopEnv env({.pulse = true});
    ASSERT_TRUE(env.ok());
    // The default output is not the first one listed.
    ASSERT_EQ(env.run("pactl load-module module-null-sink sink_name=speakers >/dev/null && "
                      "pactl set-default-sink speakers"),
              0);
    recorder->ask_loopback(platform::loopback_available);
    ASSERT_TRUE(wait_until([&] { return recorder->loopback_known(); }));
    ASSERT_TRUE(recorder->LOOPBACK_AVAILABLE());

    recorder->start(QStringLiteral("system"));
    ASSERT_TRUE(wait_until([&] { return recorder->capturing(); }, 5000));
    EXPECT_EQ(mic->holds(), 0u);
    // The silence that keeps the output running plays on the default output.
    EXPECT_TRUE(
        wait_until([&] { return sink_of_input(env, "Meeting silence") == "speakers"; }, 3000))
        << env.output("pactl list short sink-inputs");
    ASSERT_EQ(env.run(std::string("paplay --raw --rate=16000 --format=s16le --channels=1 "
                                  "--device=speakers ") +
                      SPEECH),
              0);
    ticks(6);
    wait_until([] { return false; }, 1500);  // the monitor hands its blocks over late
    const MeetingPtr meeting = recorder->current_meeting();
    EXPECT_TRUE(meeting->format.system);
    recorder->stop();
    ASSERT_TRUE(wait_saved());
    auto file = meetings_file();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_NE(file[0]["transcript"].get<std::string>().find("forward"), std::string::npos)
        << file.dump();
    EXPECT_EQ(fell_back, 0);
    EXPECT_EQ(log_text().find("Loopback stream error"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("Silence renderer"), std::string::npos) << log_text();

    // The only output goes away: there is nothing to capture from.
    ASSERT_EQ(env.run("pactl unload-module module-null-sink"), 0);
    shown.clear();
    recorder->start(QStringLiteral("system"));
    const std::string notice = std::string("[System audio unavailable — switched to mic: ") +
                               platform::NO_LOOPBACK_ERROR + "]";
    ASSERT_TRUE(wait_until([&] { return recorder->capturing(); }, 5000));
    EXPECT_EQ(shown, std::vector<std::string>{notice});
    EXPECT_EQ(fell_back, 1);
    EXPECT_FALSE(recorder->current_meeting()->format.system);
    EXPECT_EQ(mic->holds(), 1u);  // the meeting goes on from the microphone
    EXPECT_NE(log_text().find(std::string("Loopback stream error: ") + platform::NO_LOOPBACK_ERROR),
              std::string::npos);
    ticks(6);
    recorder->stop();
    ASSERT_TRUE(wait_saved());
    file = meetings_file();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1]["transcript"], notice);
    EXPECT_EQ(mic->holds(), 0u);
}

// The meeting's device goes away mid-meeting, for either source: the capture follows the new
// default device (system audio keeps the meeting's format, converted from the new output's own
// rate) with a line in the live transcript, after the text of what the lost device gave, and
// what it hears there is transcribed. When that
// device goes too, the meeting says so and records on: system audio from the microphone, the
// microphone without audio.
TEST_F(MeetingRecorderTest, EachSourceFollowsTheNewDefaultDeviceAndSaysWhenNoneIsLeft) {
    struct Case {
        const char* source;
        const char* make_default;  // the command that makes the second device the default
        const char* lost_log;
        const char* followed;
        const char* gave_up;  // how the notice of no device left begins
        bool falls_back;
    };
    const Case cases[] = {
        {"system", "pactl set-default-sink second",
         "Loopback stream lost: ", "[System audio: now from the new default output]",
         "[System audio unavailable — switched to mic: ", true},
        {"mic", "pactl set-default-source second.monitor",
         "Meeting mic stream lost: ", "[Microphone: now from the new default input]",
         "[Microphone unavailable — the meeting goes on without audio: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        test::DesktopEnv env({.pulse = true});
        ASSERT_TRUE(env.ok());
        std::filesystem::remove(data_file(MEETINGS_FILE));
        shown.clear();
        fell_back = 0;
        recorder->ask_loopback(platform::loopback_available);
        ASSERT_TRUE(wait_until([&] { return recorder->loopback_known(); }));
        ASSERT_TRUE(recorder->LOOPBACK_AVAILABLE());
        ASSERT_EQ(
            env.run("pactl load-module module-null-sink sink_name=second rate=44100 >/dev/null"),
            0);

        recorder->start(QString::fromUtf8(c.source));
        const MeetingPtr meeting = recorder->current_meeting();
        ASSERT_TRUE(wait_until([&] { return recorder->capturing(); }, 5000));
        const bool system = std::string(c.source) == "system";
        EXPECT_EQ(meeting->format.system, system);
        const CaptureFormat began = meeting->format;
        if (!system) {
            ASSERT_TRUE(wait_until([&] { return mic->open(); }, 5000)) << log_text();
        }
        // Speech on the first device, before it goes.
        ASSERT_EQ(env.run(std::string("paplay --raw --rate=16000 --format=s16le --channels=1 "
                                      "--device=vmic ") +
                          SPEECH),
                  0);
        wait_until([] { return false; }, 1000);  // the monitor hands its blocks over late
        const std::string vmic_module =
            env.output("pactl list short modules | awk '/sink_name=vmic/ {print $1}'");
        ASSERT_FALSE(vmic_module.empty());
        ASSERT_EQ(env.run("pactl unload-module " + vmic_module), 0);
        ASSERT_EQ(env.run(c.make_default), 0);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(wait_until(
            [&] { return std::find(shown.begin(), shown.end(), c.followed) != shown.end(); }, 5000))
            << log_text();
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_NE(log_text().find(c.lost_log), std::string::npos) << log_text();
        ASSERT_EQ(env.run(std::string("paplay --raw --rate=16000 --format=s16le --channels=1 "
                                      "--device=second ") +
                          SPEECH),
                  0);
        wait_until([] { return false; }, 1500);  // the monitor hands its blocks over late
        EXPECT_EQ(meeting->format.system, began.system);
        EXPECT_EQ(meeting->format.rate, began.rate);
        EXPECT_EQ(meeting->format.channels, began.channels);

        // The last device goes away.
        ASSERT_EQ(env.run("pactl unload-module module-null-sink"), 0);
        clock.start();
        ASSERT_TRUE(wait_until(
            [&] { return !shown.empty() && shown.back().rfind(c.gave_up, 0) == 0; }, 5000))
            << log_text();
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(fell_back, c.falls_back ? 1 : 0);
        EXPECT_EQ(mic->holds(), 1u) << "the microphone records on";
        EXPECT_TRUE(recorder->recording());
        ticks(6);
        recorder->stop();
        ASSERT_TRUE(wait_saved());
        EXPECT_EQ(mic->holds(), 0u);
        const auto file = meetings_file();
        ASSERT_EQ(file.size(), 1u);
        const std::string transcript = file[0]["transcript"].get<std::string>();
        // The line about the switch stands where it happened: after the text of the speech
        // before it, before the text of the speech after it.
        const std::size_t followed_at = transcript.find(c.followed);
        EXPECT_NE(followed_at, std::string::npos) << transcript;
        EXPECT_LT(transcript.find("forward"), followed_at) << transcript;
        EXPECT_NE(transcript.rfind("forward"), std::string::npos) << transcript;
        EXPECT_GT(transcript.rfind("forward"), followed_at) << transcript;
        EXPECT_NE(transcript.find(c.gave_up), std::string::npos) << transcript;
        setenv("PULSE_SERVER", sound_server.c_str(), 1);
    }
}

}  // namespace
}  // namespace talvo
