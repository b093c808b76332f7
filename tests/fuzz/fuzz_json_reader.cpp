// The store's JSON reader takes exactly the texts that the JSON library takes, and gives the
// same value for each.
#include <string>

#include "fuzz_support.h"
#include "store/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> ours = parse_json(text, JsonKind::Any);
    // The library recurses once per level; the store refuses deeper texts before it gets there.
    int depth = 0, deepest = 0;
    for (char c : text) {
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        if (c == ']' || c == '}') --depth;
    }
    if (deepest >= MAX_JSON_DEPTH) return 0;
    const Json theirs = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    fuzz::require(ours.has_value() == !theirs.is_discarded(), "takes what the library takes");
    if (ours) fuzz::require(*ours == theirs && ours->dump() == theirs.dump(), "the same value");
    return 0;
}
