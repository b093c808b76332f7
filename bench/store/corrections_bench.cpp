// The corrections engine with 100 rules over a text of 2,000 words, against a std::regex per
// rule (the obvious way to write it) in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>

#include "store/corrections.h"

namespace {

using talvo::Corrections;

Corrections make_rules() {
    Corrections rules;
    for (int i = 0; i < 95; ++i)
        rules.emplace_back("wrongword" + std::to_string(i), "rightword" + std::to_string(i));
    rules.emplace_back("teh", "the");
    rules.emplace_back("acctually", "actually");
    rules.emplace_back("na\u00efve", "naive");
    rules.emplace_back("etc.", "and so on");
    rules.emplace_back("recieve", "receive");
    return rules;
}

// 2,000 words: mostly plain words, one in ten a word some rule replaces, in mixed case.
std::string make_text() {
    const char* plain[] = {"the",  "quick",       "brown", "fox",     "jumps", "over",
                           "lazy", "dog",         "cats",  "meeting", "notes", "Caf\u00e9",
                           "teh,", "wrongword1x", "and",   "then"};
    const char* hits[] = {"teh",         "Teh",        "ACCTUALLY", "wrongword7",
                          "WrongWord42", "NA\u00cfVE", "recieve.",  "wrongword94"};
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        if (i) text += ' ';
        text += (rng() % 10 == 0) ? hits[rng() % std::size(hits)] : plain[rng() % std::size(plain)];
    }
    return text;
}

const Corrections RULES = make_rules();
const std::string TEXT = make_text();

std::string regex_escape(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// The right text as a replacement format that inserts it literally ("$" written as "$$").
std::string literal_format(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

std::string apply_with_regex(const std::string& text, const Corrections& rules) {
    std::string out = text;
    for (const auto& [wrong, right] : rules) {
        const std::regex re("\\b" + regex_escape(wrong) + "\\b", std::regex::icase);
        out = std::regex_replace(out, re, literal_format(right));
    }
    return out;
}

void BM_ApplyCorrections(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(talvo::apply_corrections(TEXT, RULES));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT.size()));
}
BENCHMARK(BM_ApplyCorrections)->Unit(benchmark::kMicrosecond);

void BM_RegexPerRule(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(apply_with_regex(TEXT, RULES));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT.size()));
}
BENCHMARK(BM_RegexPerRule)->Unit(benchmark::kMicrosecond);

// The regexes built once, outside the timing: what is left is matching alone.
void BM_RegexPerRulePrebuilt(benchmark::State& state) {
    std::vector<std::pair<std::regex, std::string>> compiled;
    for (const auto& [wrong, right] : RULES)
        compiled.emplace_back(std::regex("\\b" + regex_escape(wrong) + "\\b", std::regex::icase),
                              literal_format(right));
    for (auto _ : state) {
        std::string out = TEXT;
        for (const auto& [re, right] : compiled) out = std::regex_replace(out, re, right);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TEXT.size()));
}
BENCHMARK(BM_RegexPerRulePrebuilt)->Unit(benchmark::kMicrosecond);

}  // namespace
