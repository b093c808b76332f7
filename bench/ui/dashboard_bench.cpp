// A dashboard refresh with a full history of 200 records, against reading that history alone
// (the baseline in the same run): the periodic refresh of an unchanged history, and the one
// after a dictation, which rebuilds the list of 50 rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "kit/theme.h"
#include "store/record_files.h"
#include "ui/dashboard_window.h"

namespace {

using namespace talvo;
using nlohmann::ordered_json;

QApplication& app() {
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_bench";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        created->setStyleSheet(app_style_sheet());
        return created;
    }();
    return *a;
}

// A data directory holding `n` records over the last weeks, with today's usage; `tag` sets the
// texts apart.
struct Data {
    explicit Data(int n, const std::string& tag = "") {
        set_data_dir(dir.path());
        const std::string today = today_str();
        ordered_json history = ordered_json::array();
        for (int i = 0; i < n; ++i)
            history.push_back({{"time", "10:15"},
                               {"date", previous_day(today, (n - 1 - i) / 10)},
                               {"text",
                                "A sentence of about the usual length, dictated into a "
                                "mail or a chat window, number " +
                                    tag + std::to_string(i) + "."},
                               {"words", 16},
                               {"duration_s", 4.3}});
        std::ofstream(data_file(STATS_FILE), std::ios::binary) << history.dump(2);
        std::ofstream(data_file(USAGE_FILE), std::ios::binary)
            << ordered_json{{"words_today", 1234}, {"words_today_date", today}}.dump(2);
    }
    test::TempDir dir;
};

void BM_LoadHistory200(benchmark::State& state) {
    Data data(200);
    for (auto _ : state) benchmark::DoNotOptimize(load_stats());
}
BENCHMARK(BM_LoadHistory200)->Unit(benchmark::kMicrosecond);

void BM_DashboardRefresh(benchmark::State& state) {
    app();
    Data data(static_cast<int>(state.range(0)));
    DashboardWindow dash;
    for (auto _ : state) {
        dash._do_refresh();
        // The removed rows are deleted at once; let any posted work run as it would.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DashboardRefresh)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// A refresh after each dictation: the history differs every time, so the list is rebuilt.
void BM_DashboardRefreshChanged(benchmark::State& state) {
    app();
    const int n = static_cast<int>(state.range(0));
    Data a(n, "a");
    Data b(n, "b");
    DashboardWindow dash;
    bool flip = false;
    for (auto _ : state) {
        set_data_dir((flip ? a : b).dir.path());
        flip = !flip;
        dash._do_refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DashboardRefreshChanged)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
