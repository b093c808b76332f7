// A new private folder in the temporary folder, for a test's files.
#pragma once

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

namespace talvo::test {

// A folder whose name starts with `prefix` in `parent` (the temporary folder when empty),
// made anew; empty on failure.
inline std::filesystem::path make_temp_dir(const std::string& prefix,
                                           std::filesystem::path parent = {}) {
    std::error_code ec;
    if (parent.empty()) parent = std::filesystem::temp_directory_path(ec);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << prefix << std::hex << random();
        const std::filesystem::path dir = parent / name.str();
        if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    return {};
}

}  // namespace talvo::test
