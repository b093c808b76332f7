// The program's log as the tests read it.
#pragma once

#include <string>
#include <vector>

namespace talvo::test {

// The messages of the data directory's log, in order, without their time stamps.
std::vector<std::string> log_messages();

}  // namespace talvo::test
