// The parts of a saved meeting that were not transcribed: each one's 16-bit samples (mono,
// 16000 Hz, little-endian) in a file of its own beside meetings.json, readable by the user
// alone, and removed once its text is in the transcript. The meeting's record names them in
// its member "missing": [{"chunk": 3, "at": 17, "file": "meeting-...-part-3.pcm"}, ...], where
// "at" is the byte offset in the transcript at which the part's text belongs. A record without
// the member is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/json_style.h"

namespace talvo {

// "meeting-20261221T073946.123Z-part-3.pcm" for the meeting named by its start and a chunk.
std::string missing_part_name(const std::string& meeting_id, int chunk);

// Writes the part's samples; false with `*error` set when they could not be written.
bool save_missing_part(const std::string& name, const std::vector<int16_t>& samples,
                       std::string* error);
// The part's samples; nothing when the file is gone or is not a part's.
std::optional<std::vector<int16_t>> load_missing_part(const std::string& name);
// Removes the part's file; a name that is not a part's is left alone.
void remove_missing_part(const std::string& name);

// The meetings whose cards the history shows, the last saved: only their parts can be retried.
inline constexpr int RETRYABLE_MEETINGS = 50;

// The audio the parts may hold together: six hours (16-bit samples at 16000 Hz).
inline constexpr std::uintmax_t MAX_PARTS_BYTES = std::uintmax_t{6} * 3600 * 16000 * 2;

// Tidies the parts' files in the data directory, under the meetings file's lock, logging each
// file it removes by name:
// - a part that no meeting can retry goes: one that none of the last `retryable` records of
//   meetings.json names (its meeting left the cards, or the program ended between writing the
//   part and its journal), unless its meeting still records (`running` names its journal) or
//   has a journal left for the next start to recover;
// - while the parts hold more than MAX_PARTS_BYTES, the oldest meeting's parts go first, each
//   from the record that names it, whose member "parts_removed" counts them. A meeting that
//   still records keeps its parts, which are counted nonetheless.
// Gives how many files were removed; never throws.
int tidy_meeting_parts(int retryable, const std::function<bool(const std::string&)>& running = {});

// How many of the record's parts were removed to keep the parts' cap; 0 when none was.
int removed_parts(const Json& record);

// Changes, under the meetings file's lock, the saved meeting whose "missing" names the part
// `name`, and saves the file. False when no record names it or the file could not be written.
bool update_meeting_with_part(const std::string& name, const std::function<void(Json&)>& change);

}  // namespace talvo
