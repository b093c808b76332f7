// Numbers as the windows write them.
#pragma once

#include <string>

namespace talvo {

// 1234567 -> "1,234,567"; -1234 -> "-1,234".
std::string group_thousands(long long n);

}  // namespace talvo
