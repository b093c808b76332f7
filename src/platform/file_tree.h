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
// `dir` holds nothing. When `dir` is itself a link or junction to a folder elsewhere, it is
// resolved once and that folder's contents go (the link stays); links inside are still never
// followed. A file in the folder's place is removed; the caller makes the folder again.
std::vector<RemovalFailure> remove_contents(const std::filesystem::path& dir);

}  // namespace talvo::platform
