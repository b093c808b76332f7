// A dashboard refresh with a full history of 200 records, against reading that history alone
// (the baseline in the same run); and the GUI thread's part after a dictation, one new row,
// against building all 50 rows anew.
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
#include "ui/transcriptions_page.h"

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

// A whole refresh: the records read on a worker and the figures shown on the GUI thread.
void BM_DashboardRefresh(benchmark::State& state) {
    app();
    Data data(static_cast<int>(state.range(0)));
    DashboardWindow dash;
    for (auto _ : state) {
        dash._do_refresh();
        while (dash.refreshing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_DashboardRefresh)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// Rows of a history that grows by one record at every step.
std::vector<RowFields> window_of_rows(int first) {
    std::vector<RowFields> rows;
    for (int i = first; i < first + TX_LIST_ROWS; ++i)
        rows.push_back({"10:15", 16,
                        "A sentence of about the usual length, dictated into a mail or a chat "
                        "window, number " +
                            std::to_string(i) + ".",
                        ""});
    return rows;
}

// What the GUI thread does after a dictation: one new row at the top, the oldest one gone.
void BM_RowsAfterADictation(benchmark::State& state) {
    app();
    TranscriptionsPage page;
    int first = 0;
    page.show_rows(window_of_rows(first));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RowFields> rows = window_of_rows(++first);
        state.ResumeTiming();
        page.show_rows(rows);
    }
}
BENCHMARK(BM_RowsAfterADictation)->Unit(benchmark::kMicrosecond);

// The baseline: every row built anew, as a list rebuilt from scratch costs.
void BM_RowsAllNew(benchmark::State& state) {
    app();
    TranscriptionsPage page;
    int first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        first += TX_LIST_ROWS;
        std::vector<RowFields> rows = window_of_rows(first);
        state.ResumeTiming();
        page.show_rows(rows);
    }
}
BENCHMARK(BM_RowsAllNew)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
