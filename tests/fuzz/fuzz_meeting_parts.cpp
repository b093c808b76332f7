// A saved meeting of any content: counting its missing parts and filling each of them never
// throws, leaves no part behind, and the words match the transcript.
#include "fuzz_support.h"
#include "meetings/meeting_parts.h"
#include "meetings/meeting_text.h"
#include "store/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo;
    const std::optional<Json> value =
        parse_json(std::string(reinterpret_cast<const char*>(data), size), JsonKind::Object);
    if (!value) return 0;
    Json record = *value;
    const int parts = missing_parts(record);
    // Each round fills one part, whichever entry names it.
    for (int round = 0; round < parts && missing_parts(record) > 0; ++round) {
        const int before = missing_parts(record);
        const Json entries = record["missing"];
        for (const Json& p : entries) {
            if (!p.is_object() || !p.contains("chunk") || !p["chunk"].is_number_integer()) continue;
            fill_part(record, p["chunk"].get<int>(), "filled text");
            if (missing_parts(record) < before) break;
        }
        fuzz::require(missing_parts(record) == before - 1, "one part filled");
    }
    fuzz::require(missing_parts(record) == 0, "every part filled");
    if (parts > 0) {
        fuzz::require(record["transcript"].is_string(), "a transcript");
        fuzz::require(
            record["words"] == count_meeting_words(record["transcript"].get<std::string>()),
            "the words are the transcript's");
    }
    return 0;
}
