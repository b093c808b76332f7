// The one JSON writing style of every file the program writes: two spaces of indentation,
// members in insertion order, pure ASCII with lower-case \u escapes (surrogate pairs above
// U+FFFF), CR LF between lines and none after the last, "{}" and "[]" for empty values,
// shortest round-trip numbers (a double 12 is "12.0", an integer 12 is "12").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace talvo {

using Json = nlohmann::ordered_json;

// `value` in the writing style. Invalid UTF-8 inside strings is written as U+FFFD.
std::string dump_json(const Json& value);

}  // namespace talvo
