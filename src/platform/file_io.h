// Writing the program's own files. A file is never written through a symbolic link standing
// in its place, so no write leaves the folder it is meant for; paths reach the system whole
// (UTF-16 on Windows), so a folder name such as "Müller" is no obstacle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::platform {

// Appends `bytes` to the file in one write, creating it when missing. A link in the file's
// place is removed (its target is left alone) and a new file made instead. The file is the
// user's alone, as below: one found with a wider mode is narrowed. Gives an empty text
// on success, otherwise the failure's description; `*missing_folder` tells whether the failure
// was a folder that does not exist.
std::string append_to_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder = nullptr);

// Creates the file, which must not exist yet, writes `bytes`, and flushes them to the disk;
// a file that was made and could not be completed is removed again. Results as above; `*exists`
// tells whether the failure was a file already there. The file is readable by the user alone
// whatever the process's umask (mode 0600; on Windows the user's own profile folder, which
// holds the data directory, already keeps it from other users).
std::string write_new_file(const std::filesystem::path& path, std::string_view bytes,
                           bool* missing_folder = nullptr, bool* exists = nullptr);

// Creates the folder with any missing parents and leaves it open to the user alone (mode 0700,
// whatever the umask; a wider mode found on an existing folder, or on a file directly in it, is
// narrowed). On Windows the
// user's profile folder already keeps it private, and the folder is only created. Gives an
// empty text on success, otherwise the failure's description.
std::string make_private_dir(const std::filesystem::path& path);

// The whole content of the file, or none when it cannot be read. The file stays open to the
// others meanwhile: on Windows a save may rename a new file over it while it is being read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Renames `from` over `to` in one step: a reader sees the old file or the new one. A link at
// `to` is itself replaced; its target is left alone. On Windows, where a file that another
// program holds open cannot be replaced, the rename is tried again for up to a second.
std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace talvo::platform
