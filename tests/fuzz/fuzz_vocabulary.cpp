// vocabulary.json of any content gives a request form: its texts joined by commas, or
// nothing.
#include "fuzz_support.h"
#include "store/vocabulary.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talvo::fuzz::init_data_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    fuzz::write_input(VOCAB_FILE, data, size);
    const std::vector<std::string> entries = load_vocab_entries();
    const std::string form = load_vocab();
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) joined += (i ? "," : "") + entries[i];
    fuzz::require(form == joined, "request form is the entries joined by commas");
    fuzz::check_written_form(Json(entries));
    return 0;
}
