// The program's stop with work in flight: a dashboard refresh, an analytics event whose send
// the service holds, and a recording meeting whose chunk the service holds. The meeting is
// saved, the requests in flight give up, every worker is joined within the bound, and nothing
// runs on when the test program ends (the thread checker watches that end).
#include "app/stop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/analytics.h"
#include "core/microphone.h"
#include "core/paths.h"
#include "core/threads.h"
#include "desktop/desktop_env.h"
#include "meetings/meeting_recorder.h"
#include "service/endpoints.h"
#include "store/record_files.h"
#include "support/local_service.h"
#include "support/ui_test_app.h"
#include "ui/dashboard_window.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;

const char* SPEECH = "/usr/share/pocketsphinx/test/data/goforward.raw";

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

TEST(Stop, QuitWithARefreshAnAnalyticsSendAndAMeetingChunkInFlightJoinsEveryWorker) {
    test::ui_app();
    // The program's own sound server, without a microphone: the meeting records what the test
    // hands it.
    test::DesktopEnv sound({.pulse = true});
    ASSERT_TRUE(sound.ok());
    ASSERT_EQ(sound.run("pactl unload-module module-null-sink"), 0);
    test::LocalService service;
    ASSERT_TRUE(service.running()) << service.error();
    test::TempDir data;
    set_data_dir(data.path());
    set_service_endpoints_for_tests(service.endpoints());
    // Both requests are held far beyond the stop's bound.
    ASSERT_TRUE(service.inject_stall(60.0, 1, "/meeting/transcribe"));
    ASSERT_TRUE(service.inject_stall(60.0, 1, "/analytics/capture"));
    setup_analytics(service.analytics_key(), service.base_url());

    Microphone mic;
    MeetingRecorder recorder(mic);
    DashboardWindow dash(&recorder);
    recorder.set_intervals(std::chrono::hours(24), std::chrono::hours(24));
    recorder.start(QStringLiteral("mic"));
    ASSERT_TRUE(recorder.recording());
    for (const auto& b : speech_blocks()) recorder._audio_cb(b.data(), b.size());
    for (int i = 0; i < 8; ++i) recorder._tick();
    recorder._send_chunk();
    _track("Dictation", {{"words", 3}});
    QElapsedTimer clock;
    clock.start();
    while ((service.requests("/meeting/transcribe") < 1 ||
            service.requests("/analytics/capture") < 1) &&
           clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GE(service.requests("/meeting/transcribe"), 1);
    ASSERT_GE(service.requests("/analytics/capture"), 1);
    dash.refresh_stats();

    const auto left = stop_program({&recorder}, true, STOP_BOUND, 500ms);
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(running_workers(), 0);
    EXPECT_FALSE(recorder.recording());
    EXPECT_TRUE(recorder.idle());
    // The meeting is saved, without the chunk that did not come back.
    EXPECT_TRUE(std::filesystem::exists(data_file(MEETINGS_FILE)));
    const std::string log = test::read_file(data_file(LOG_FILE));
    EXPECT_NE(log.find("] Stopped in order: the key hook, the meetings, the streams, the "
                       "workers\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace talvo
