// corrections.json of any content gives usable rules (each wrong text once and not empty),
// and applying them to the same bytes as text never fails.
#include <set>

#include "fuzz_support.h"
#include "store/corrections.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talvo::fuzz::init_data_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    fuzz::write_input(CORRECTIONS_FILE, data, size);
    const Corrections rules = load_corrections();
    std::set<std::string> seen;
    Json object = Json::object();
    for (const auto& [wrong, right] : rules) {
        fuzz::require(!wrong.empty(), "no empty wrong text");
        fuzz::require(seen.insert(wrong).second, "each wrong text once");
        object[wrong] = right;
    }
    fuzz::check_written_form(object);
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::require(apply_corrections(text, {}) == text, "no rules leave the text alone");
    apply_corrections(text, rules);
    return 0;
}
