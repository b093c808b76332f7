// Reading and writing the store's files. Reads never throw and never write; writes go
// through a temporary file in the same folder and a rename, so a crash leaves either the old
// or the new file. A file that exists but could not be read is moved aside before a save
// replaces it, so a save never destroys content that a load could not read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/json_style.h"

namespace talvo {

enum class FileState {
    Missing,     // no such file
    Unreadable,  // exists, but cannot be read, is not JSON, or has the wrong top-level type
    Ok,
};

enum class JsonKind { Object, Array, Any };

struct JsonRead {
    FileState state = FileState::Missing;
    Json value;  // the parsed value when state is Ok, null otherwise
};

// How many set-aside copies of one file are kept (the newest ones).
inline constexpr int KEEP_SET_ASIDE = 3;
// Nesting deeper than this is taken as unreadable: nothing the program writes comes near it,
// and a deeper value would exhaust the stack when written back or copied.
inline constexpr int MAX_JSON_DEPTH = 256;

// The whole file's bytes; nothing when it is missing (`*missing` set) or cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           bool* missing = nullptr);

// Parses `bytes` as one JSON value of the given kind; nothing when it is not one. When an
// object names a key twice, the later value wins and the first position stays.
std::optional<Json> parse_json(const std::string& bytes, JsonKind kind);

// Reads and parses the whole file.
JsonRead read_json_file(const std::filesystem::path& path, JsonKind kind);

// Writes `bytes` as the whole file, atomically, through a temporary file named
// ".<name>.talvo-save-XXXXXXXX" beside it; a link in the file's place is replaced, never
// followed, and a missing folder is made again (open to the user alone). The file is readable
// by the user alone, so a file found with a wider mode is narrowed by its next save. False
// with `*error` set on failure.
bool write_file_atomic(const std::filesystem::path& path, const std::string& bytes,
                       std::string* error);

// Renames the file to "<name>.unreadable-<UTC time>" beside it and removes all but the newest
// KEEP_SET_ASIDE such copies. False with `*error` set when the file stays where it is.
bool set_aside(const std::filesystem::path& path, std::string* error);

// Writes `value` in the writing style as the whole file; when `existing` is Unreadable the
// old file is first set aside (and nothing is written when that fails).
bool save_json_file(const std::filesystem::path& path, const Json& value, FileState existing,
                    std::string* error);

}  // namespace talvo
