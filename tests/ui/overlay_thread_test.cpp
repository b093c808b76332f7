// States sent from worker threads reach the overlay on the GUI thread, in the order sent;
// refreshes asked for by workers run on the GUI thread.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "kit/stat_card.h"
#include "support/ui_test_app.h"
#include "ui/dashboard_fixture.h"
#include "ui/dashboard_window.h"
#include "ui/recording_overlay.h"

namespace talvo {
namespace {

TEST(OverlayThreads, StatesFromAWorkerAreAppliedInOrderOnTheGuiThread) {
    test::ui_app();
    RecordingOverlay overlay;
    struct Seen {
        QString sent;
        QString applied;
        bool gui_thread;
    };
    std::vector<Seen> seen;
    // Connected after _apply, so it runs right after it for the same emission.
    QObject::connect(&overlay, &RecordingOverlay::_sig, &overlay, [&](const QString& s) {
        seen.push_back({s, overlay.state(), QThread::currentThread() == qApp->thread()});
    });

    const char* cycle[] = {"recording", "processing", "idle"};
    std::vector<QString> sent;
    for (int i = 0; i < 300; ++i) sent.push_back(cycle[i % 3]);
    sent.push_back("recording");
    sent.push_back("processing");

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (const QString& s : sent) overlay.set_state(s.toStdString());
        done = true;
    });
    // The GUI thread keeps running its loop while the worker sends.
    ASSERT_TRUE(test::wait_until([&] { return done && seen.size() == sent.size(); }, 10000));
    worker.join();

    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(seen[i].sent, sent[i]) << i;
        EXPECT_EQ(seen[i].applied, sent[i]) << i;
        EXPECT_TRUE(seen[i].gui_thread) << i;
    }
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.text(), "Transcribing…");
}

class DashboardThreads : public test::DashboardFixture {};

TEST_F(DashboardThreads, RefreshesAskedForByWorkersRunOnTheGuiThread) {
    DashboardWindow dash;
    std::atomic<int> refreshes{0};
    std::atomic<bool> off_gui{false};
    QObject::connect(&dash, &DashboardWindow::_refresh_sig, &dash, [&] {
        if (QThread::currentThread() != qApp->thread()) off_gui = true;
        ++refreshes;
    });
    write("usage.json", {{"words_today", 4321}, {"words_today_date", today}});
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) dash.refresh_stats();
        });
    ASSERT_TRUE(test::wait_until([&] { return refreshes == 100; }, 10000));
    for (std::thread& w : workers) w.join();
    EXPECT_FALSE(off_gui);
    // The files are read on a worker; the cards show what it posts back.
    EXPECT_TRUE(test::wait_until([&] { return dash._c_today->value() == "4,321"; }, 10000))
        << dash._c_today->value().toStdString();
    // Every read asked for has come back before the test (and with it the data directory's
    // path) goes away under a worker still reading.
    EXPECT_TRUE(test::wait_until([&] { return !dash.refreshing(); }, 10000));
}

}  // namespace
}  // namespace talvo
