// Launching at log-in: one per-user entry, named "Talvo", whose command line starts this
// program (the current user's Run value on Windows, an autostart entry on Linux).
#pragma once

#include <string>

namespace talvo {

inline constexpr const char* STARTUP_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* STARTUP_NAME = "Talvo";

// The entry's command line: the absolute path of the executable between double quotes.
std::string _startup_exe();
// Whether the entry exists, whatever it holds.
bool _is_startup_enabled();
// Writes the entry when `enabled`, removes it otherwise; failures are silent.
void _set_startup(bool enabled);

}  // namespace talvo
