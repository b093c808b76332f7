// Loading a large JSON object: the store's linear-time parse against the JSON library's own
// order-keeping parse, which searches all earlier keys for every new one (quadratic), in the
// same run. The library's parse is measured up to 100 000 members only: at 1 000 000 it
// would take on the order of an hour. Also the whole load_corrections of a file of n rules.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/paths.h"
#include "store/corrections.h"
#include "store/json_file.h"

namespace {

namespace fs = std::filesystem;

// An object of n members as the corrections file holds them: {"wrong 17": "right 17", ...}.
const std::string& object_text(int n) {
    static std::map<int, std::string> made;
    std::string& text = made[n];
    if (text.empty()) {
        text = "{\r\n";
        for (int i = 0; i < n; ++i) {
            text += "  \"wrong " + std::to_string(i) + "\": \"right " + std::to_string(i) + "\"";
            text += i + 1 < n ? ",\r\n" : "\r\n";
        }
        text += "}";
    }
    return text;
}

void set_bytes(benchmark::State& state, int n) {
    state.counters["members"] = n;
    state.counters["MB"] = static_cast<double>(object_text(n).size()) / 1e6;
}

void BM_StoreParse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& text = object_text(n);
    for (auto _ : state) {
        auto value = talvo::parse_json(text, talvo::JsonKind::Object);
        if (!value || value->size() != static_cast<size_t>(n)) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, n);
}
BENCHMARK(BM_StoreParse)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LibraryParse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& text = object_text(n);
    for (auto _ : state) {
        talvo::Json value = talvo::Json::parse(text);
        if (value.size() != static_cast<size_t>(n)) state.SkipWithError("bad parse");
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, n);
}
BENCHMARK(BM_LibraryParse)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What every dictation pays with a large corrections file: read, parse and take the rules.
void BM_LoadCorrections(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string tmpl = (fs::temp_directory_path() / "talvo-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    talvo::set_data_dir(dir);
    std::ofstream(dir / "corrections.json", std::ios::binary) << object_text(n);
    for (auto _ : state) {
        talvo::Corrections rules = talvo::load_corrections();
        if (rules.size() != static_cast<size_t>(n)) state.SkipWithError("bad load");
        benchmark::DoNotOptimize(rules);
    }
    set_bytes(state, n);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_LoadCorrections)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
