// The corrections engine on any text and any rules: the input is split at NUL bytes into
// the text and then wrong, right, wrong, right, ...
#include <string>

#include "fuzz_support.h"
#include "store/corrections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = input.find('\0', start)) != std::string::npos; start = at + 1)
        parts.push_back(input.substr(start, at - start));
    parts.push_back(input.substr(start));
    Corrections rules;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) rules.emplace_back(parts[i], parts[i + 1]);
    const std::string out = apply_corrections(parts[0], rules);
    // A rule that matches nothing leaves the text as it was, bytes that are not UTF-8 included.
    if (rules.empty()) fuzz::require(out == parts[0], "no rules leave the text alone");
    return 0;
}
