// The update check against the local service's version file: the version tuple and its
// comparison, what is announced and logged, and one log line for every failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/update_check.h"
#include "core/handles.h"
#include "core/paths.h"
#include "service/endpoints.h"
#include "service/token_maker.h"
#include "support/local_service.h"
#include "support/program_log.h"
#include "support/ui_test_app.h"

namespace talvo {
namespace {

using test::LocalService;

// A version becomes a list of numbers, compared from the left, and a shorter list that matches so
// far is the smaller one: {2, 4} is below {2, 4, 0}, which is below {2, 4, 0, 0}.
TEST(VersionTuple, ReadsPiecesAsNumbersAndComparesFromTheLeft) {
    struct Case {
        std::string remote;
        std::vector<long long> tuple;
        bool announced;  // against 2.4.0
    };
    // One piece that is not a number turns the whole version into {0}, which is below 2.4.0 and so
    // never announced. Spaces and a sign around a number are accepted, and a number too large for
    // the type becomes LLONG_MAX, which still compares as newer.
    const Case cases[] = {
        {"2.4.1", {2, 4, 1}, true},
        {"2.10.0", {2, 10, 0}, true},
        {"2.4", {2, 4}, false},
        {"2.4.0", {2, 4, 0}, false},
        {"2.4.0.0", {2, 4, 0, 0}, true},
        {"3", {3}, true},
        {"2.5.0-beta", {0}, false},
        {"", {0}, false},
        {"2.3.99", {2, 3, 99}, false},
        {" 2 .+5. 0 ", {2, 5, 0}, true},
        {"2.-1.0", {2, -1, 0}, false},
        {"2..4", {0}, false},
        {"2.4.", {0}, false},
        {"V2.5.0", {0}, false},
        {"2.99999999999999999999999", {2, LLONG_MAX}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(_vtuple(c.remote), c.tuple);
        EXPECT_EQ(is_newer_version(c.remote, "2.4.0"), c.announced);
    }
}

// Records the banners asked for, in place of the dashboard, and marks one that is asked for
// on a thread other than the application's.
struct BannerSpy : DashboardHandle {
    void refresh_stats() override {}
    void show_and_raise() override {}
    void show_update_banner(const std::string& version, const std::string& url) override {
        // The mark becomes part of the recorded text, so a banner asked for on the wrong thread
        // fails the plain comparison in the tests.
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        banners.push_back(version + " " + url + (gui ? "" : " (off the GUI thread)"));
    }
    std::vector<std::string> banners;
};

// Puts the spy in the dashboard's place and runs the real check against a local service, so a test
// sees both results of a check: the lines logged and the banners asked for.
class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ui_app();
        LocalService::Options o;
        o.recognizer = false;
        service_ = std::make_unique<LocalService>(o);
        ASSERT_TRUE(service_->running()) << service_->error();
        _dash = &spy_;
    }
    void TearDown() override {
        // Cleared before spy_ is destroyed with the fixture, so _dash does not point at a dead
        // object.
        _dash = nullptr;
        service_.reset();
    }
    // Runs the check on a worker as start-up does and gives the lines it logged.
    std::vector<std::string> check() {
        // The log keeps the lines of earlier checks, so only those after this count belong to the
        // current one.
        const size_t before = test::log_messages().size();
        // join() blocks the GUI thread, so a banner posted by the worker stays queued until the
        // next line pumps events.
        std::thread(check_for_update).join();
        test::pump(50);  // the banner is posted to the GUI thread
        std::vector<std::string> lines = test::log_messages();
        return {lines.begin() + static_cast<long>(before), lines.end()};
    }
    test::TempDataDir data_dir_;
    std::unique_ptr<LocalService> service_;
    BannerSpy spy_;
};

// The log line and the banner have different conditions: a newer version is always logged, but a
// banner also needs an installer address that is not empty.
TEST_F(UpdateCheck, AnnouncesOnlyANewerVersionWithAnInstaller) {
    struct Case {
        const char* file;
        std::vector<std::string> lines;
        std::vector<std::string> banners;
    };
    // Every leading small "v" is dropped, so "vv2.10.0" is announced as "2.10.0". A capital "V"
    // stays, makes the version unreadable and therefore not newer. A file without a version is
    // passed over in silence.
    const Case cases[] = {
        {R"({"version": "2.4.1", "installer_url": "https://x/setup.exe"})",
         {"Update available: 2.4.1"},
         {"2.4.1 https://x/setup.exe"}},
        {R"({"version": "vv2.10.0", "installer_url": "u", "notes": [1]})",
         {"Update available: 2.10.0"},
         {"2.10.0 u"}},
        {R"({"version": "2.5.0", "installer_url": ""})", {"Update available: 2.5.0"}, {}},
        {R"({"version": "2.5.0"})", {"Update available: 2.5.0"}, {}},
        {R"({"version": "2.4.0", "installer_url": "u"})", {}, {}},
        {R"({"version": "2.3.9", "installer_url": "u"})", {}, {}},
        {R"({"version": "V2.5.0", "installer_url": "u"})", {}, {}},
        {R"({"installer_url": "u"})", {}, {}},
        {R"({})", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        spy_.banners.clear();
        ASSERT_TRUE(service_->announce_version(c.file));
        // check() also handles the posted banner, so it has to run before the banners are
        // compared.
        EXPECT_EQ(check(), c.lines);
        EXPECT_EQ(spy_.banners, c.banners);
    }
    EXPECT_EQ(service_->version_user_agent(), "Talvo/2.4.0");
    EXPECT_EQ(UPDATE_TIMEOUTS.connect_s, 10.0);
    EXPECT_EQ(UPDATE_TIMEOUTS.read_s, 10.0);
}

// The local service the app is built against by default has a version file: its build's own,
// which is no update, so a start logs nothing; --announce names another.
TEST_F(UpdateCheck, TheLocalServiceServesItsOwnVersionUnlessToldAnother) {
    EXPECT_EQ(check(), std::vector<std::string>{});
    LocalService::Options o;
    o.recognizer = false;
    o.extra_args = {"--announce", "9.1.0"};
    LocalService announcing(o);
    ASSERT_TRUE(announcing.running()) << announcing.error();
    set_service_endpoints_for_tests(announcing.endpoints());
    EXPECT_EQ(check(), std::vector<std::string>{"Update available: 9.1.0"});
    set_service_endpoints_for_tests(service_->endpoints());
}

TEST_F(UpdateCheck, EachFailureIsOneLogLine) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::string path = "/vesk-durazod/version.json";
    // The refused connection comes last because it changes the endpoints for whatever follows.
    const Case cases[] = {
        {"404", [&] { ASSERT_TRUE(service_->inject_status(404, 1, "", path)); }},
        {"500", [&] { ASSERT_TRUE(service_->inject_status(503, 1, "", path)); }},
        {"an HTML page", [&] { ASSERT_TRUE(service_->inject_garbage(1, path)); }},
        {"a JSON array", [&] { ASSERT_TRUE(service_->announce_version(R"(["2.5.0"])")); }},
        {"a version that is not text",
         [&] { ASSERT_TRUE(service_->announce_version(R"({"version": 3})")); }},
        {"a reset", [&] { ASSERT_TRUE(service_->inject_reset(1, path)); }},
        {"refused",
         [&] {
             // A copy in which only the update address changes, pointing at a port where nothing
             // listens.
             ServiceEndpoints e = service_->endpoints();
             e.update_url =
                 "https://127.0.0.1:" + std::to_string(LocalService::unused_port()) + path;
             set_service_endpoints_for_tests(e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A newer version with an installer is on offer before each failure is arranged, so a
        // failure that did not take effect would show as a banner. The two cases with odd content
        // then replace this file with their own.
        ASSERT_TRUE(service_->announce_version(R"({"version": "9.0.0", "installer_url": "u"})"));
        c.arrange();
        const std::vector<std::string> lines = check();
        // Fatal, because the lines below read the first element.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Update check: ", 0), 0u) << lines[0];
        // The prefix alone is not enough; a reason has to follow it.
        EXPECT_GT(lines[0].size(), std::string("Update check: ").size());
        EXPECT_TRUE(spy_.banners.empty());
    }
    // Undoes the dead port set by the last case.
    set_service_endpoints_for_tests(service_->endpoints());
}

// The connection is made and then nothing comes for 13 seconds, three more than the read limit of
// 10, so the failure is a read timeout and not a failed connection. The test therefore takes at
// least ten seconds.
TEST_F(UpdateCheck, ASilentServerTimesOutAfterTenSeconds) {
    ASSERT_TRUE(service_->announce_version(R"({"version": "9.0.0", "installer_url": "u"})"));
    ASSERT_TRUE(service_->inject_stall(13.0, 1, "/vesk-durazod/version.json"));
    const std::vector<std::string> lines = check();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Update check: ReadTimeout: ", 0), 0u) << lines[0];
    // The file on offer names a newer version, so an answer accepted after the limit would have
    // asked for a banner.
    EXPECT_TRUE(spy_.banners.empty());
}

}  // namespace
}  // namespace talvo
