// usage.json of any content loads as an object that holds the four keys of the record.
#include "fuzz_support.h"
#include "store/record_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talvo::fuzz::init_data_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    // The bytes go through the file because load_usage() takes no argument; the data directory set
    // up once at start must already be in place.
    fuzz::write_input(USAGE_FILE, data, size);
    const Json usage = load_usage();
    fuzz::require(usage.is_object(), "usage is an object");
    // These checks come before the lookup below: operator[] on a const Json needs the key to
    // exist.
    for (const char* key : {"licence_email", "language_code", "words_today", "words_today_date"})
        fuzz::require(usage.contains(key), "usage holds every key of the record");
    const std::string code = usage_language_code();
    // A value that is not a string, such as 5 or null, must read as the default.
    fuzz::require(!usage["language_code"].is_string() ? code == DEFAULT_LANGUAGE_CODE
                                                      : code == usage["language_code"],
                  "language code");
    fuzz::check_written_form(usage);
    return 0;
}
