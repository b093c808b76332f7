// The log: talvo.log in the data directory, one line "[{time}] {message}" per call.
#pragma once

#include <string_view>

namespace talvo {

// Appends one line with the local time; safe from any thread; never fails towards the caller
// (a line that cannot be written is lost).
void log(std::string_view message);

// Waits for a line being written to be whole, then drops every later line: the end of the
// process can then come at any moment without cutting a line.
void close_log();

}  // namespace talvo
