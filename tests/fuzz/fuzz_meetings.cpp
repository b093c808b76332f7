// meetings.json of any content loads as an array, given whole.
#include "fuzz_support.h"
#include "store/record_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talvo::fuzz::init_data_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    fuzz::write_input(MEETINGS_FILE, data, size);
    const Json records = load_meetings();
    fuzz::require(records.is_array(), "meetings is an array");
    fuzz::check_written_form(records);
    return 0;
}
