// One dictation's writes to the history at its cap of 200 records: read, append, drop the
// oldest, write through a temporary file and a rename (flushed to the disk). The data
// directory is a temporary folder on the disk that TMPDIR names.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "store/record_files.h"

namespace {

namespace fs = std::filesystem;

talvo::Json record(int n) {
    talvo::Json r = talvo::Json::object();
    r["time"] = "10:00";
    r["date"] = "2025-03-14";
    r["text"] = "A dictated sentence of about a dozen words, number " + std::to_string(n) +
                ", with caf\u00e9.";
    r["words"] = 12;
    r["duration_s"] = 4.2;
    return r;
}

struct DataDir {
    fs::path dir;
    DataDir() {
        std::string tmpl = (fs::temp_directory_path() / "talvo-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        talvo::set_data_dir(dir);
    }
    ~DataDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_AppendTranscriptionAtCap(benchmark::State& state) {
    DataDir data;
    talvo::Json full = talvo::Json::array();
    for (int i = 0; i < 200; ++i) full.push_back(record(i));
    talvo::save_stats(full);
    int n = 200;
    for (auto _ : state) talvo::append_transcription(record(n++));
    state.counters["records"] = static_cast<double>(talvo::load_stats().size());
}
BENCHMARK(BM_AppendTranscriptionAtCap)->Unit(benchmark::kMicrosecond);

void BM_LoadStatsAtCap(benchmark::State& state) {
    DataDir data;
    talvo::Json full = talvo::Json::array();
    for (int i = 0; i < 200; ++i) full.push_back(record(i));
    talvo::save_stats(full);
    for (auto _ : state) benchmark::DoNotOptimize(talvo::load_stats());
}
BENCHMARK(BM_LoadStatsAtCap)->Unit(benchmark::kMicrosecond);

void BM_AddWordsToday(benchmark::State& state) {
    DataDir data;
    for (auto _ : state) talvo::add_words_today(12);
}
BENCHMARK(BM_AddWordsToday)->Unit(benchmark::kMicrosecond);

}  // namespace
