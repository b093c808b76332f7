// Removing what a folder holds without ever leaving it: a symbolic link, a junction or any
// other reparse point inside is removed as itself and never followed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvo::platform {

struct RemovalFailure {
    std::filesystem::path path;
    std::string error;
};

// Removes every file, folder (with its contents) and link inside `dir`, leaving `dir` itself,
// and goes on past every entry that cannot be removed. Gives those entries with the reason; a
// folder that stays only because something inside it stayed is not listed again. A missing
// `dir` holds nothing. When `dir` is itself a link or junction, that link is removed and what
// it points to is left alone; the caller makes the folder again.
std::vector<RemovalFailure> remove_contents(const std::filesystem::path& dir);

}  // namespace talvo::platform
