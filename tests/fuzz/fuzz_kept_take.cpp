// A file of any content in failed/ is a take only when it reads back whole; listing, loading
// and discarding never throw, and a file that is not a take is never removed.
#include <filesystem>

#include "fuzz_support.h"
#include "store/kept_takes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    talvo::fuzz::init_data_dir();
    std::filesystem::create_directories(talvo::DATA_DIR() / talvo::KEPT_TAKES_DIR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    const std::string name = "take-input.take";
    fuzz::write_input(std::string(KEPT_TAKES_DIR) + "/" + name, data, size);
    const std::vector<KeptTake> takes = list_kept_takes();
    fuzz::require(takes.size() <= 1, "one file, one take at most");
    const std::optional<KeptAudio> audio = load_kept_take(name);
    fuzz::require(audio.has_value() == (takes.size() == 1), "a listed take loads");
    if (audio) {
        fuzz::require(audio->take == takes[0], "the loaded take is the listed one");
        fuzz::require(audio->wav.compare(0, 4, "RIFF") == 0, "the body is a WAV file");
    } else {
        fuzz::require(!discard_take(name, nullptr), "a file that is not a take is not discarded");
        fuzz::require(std::filesystem::exists(DATA_DIR() / KEPT_TAKES_DIR / name),
                      "a file that is not a take stays");
    }
    return 0;
}
