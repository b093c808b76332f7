// Where the program keeps its files: the program directory, which holds the executable and
// its two images, and the data directory "Talvo" in the user's application-data folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace talvo {

inline constexpr std::string_view APP_DIR_NAME = "Talvo";
inline constexpr std::string_view ICON_FILE = "icon.png";
inline constexpr std::string_view WORDMARK_FILE = "wordmark-transparent.png";

inline constexpr std::string_view USAGE_FILE = "usage.json";
inline constexpr std::string_view STATS_FILE = "stats.json";
inline constexpr std::string_view MEETINGS_FILE = "meetings.json";
inline constexpr std::string_view JWT_FILE = "licence.jwt";
inline constexpr std::string_view VOCAB_FILE = "vocabulary.json";
inline constexpr std::string_view CORRECTIONS_FILE = "corrections.json";
inline constexpr std::string_view LOG_FILE = "talvo.log";

// Computes BASE_DIR and DATA_DIR from the executable's location and the environment.
void init_paths();
// Points the data directory somewhere else (tests use a temporary folder).
void set_data_dir(const std::filesystem::path& dir);

const std::filesystem::path& BASE_DIR();
const std::filesystem::path& DATA_DIR();
// A file directly inside the data directory, e.g. data_file(USAGE_FILE).
std::filesystem::path data_file(std::string_view name);
// One of the program's own files, e.g. base_file(ICON_FILE): the one beside the executable
// (a build tree, a Windows installation), else the one in the installed layout's asset folder
// (share/talvo beside bin/), else the path beside the executable, which may not exist.
std::filesystem::path base_file(std::string_view name);
// The same lookup from a given program directory.
std::filesystem::path asset_file(const std::filesystem::path& program_dir, std::string_view name);

// Creates the data directory with any missing parents; an existing one is fine.
// Returns false with `*error` set when it cannot be created.
bool ensure_data_dir(std::string* error = nullptr);

}  // namespace talvo
