// The Whisper model's files from the model cache that other tools share, fetched from the
// model hub when missing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::local::whisper {

// The model the service loads when none is named.
inline constexpr std::string_view DEFAULT_WHISPER_MODEL = "openai/whisper-base";

using FetchLog = std::function<void(const std::string& line)>;

// `name_or_dir`: an existing folder (used as it is) or a hub name "org/name". Returns the
// folder holding the model's files (a snapshot folder of the cache), downloading what is
// missing; nullopt with *error set.
std::optional<std::filesystem::path> resolve_model(std::string_view name_or_dir,
                                                   const FetchLog& log, std::string* error);

// The cache folder: HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub (the
// user profile's on Windows).
std::filesystem::path model_cache_dir();

}  // namespace talvo::local::whisper
