// Where the program is and where its per-user data goes.
#pragma once

#include <filesystem>
#include <optional>

namespace talvo::platform {

// The folder that holds per-user application data: the one APPDATA names when it is set;
// otherwise, where the platform has its own (Linux: $XDG_DATA_HOME, default ~/.local/share),
// that one; otherwise nothing.
std::optional<std::filesystem::path> app_data_root();
// Absolute path of the running executable.
std::filesystem::path executable_path();

}  // namespace talvo::platform
