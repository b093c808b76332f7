// The kept takes: the recording of a dictation whose transcription failed, kept in the folder
// "failed" of the data directory until it is transcribed on a retry or discarded. Each take is
// one file readable by the user alone: a line naming the format, one line of JSON (the date,
// the time, the seconds recorded, the language and the body's size) and the WAV body. Files in
// the folder that are not such a take are left alone and never listed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace talvo {

inline constexpr const char* KEPT_TAKES_DIR = "failed";
// At most this many takes, and at most this much audio, are kept; the oldest go first.
inline constexpr std::size_t MAX_KEPT_TAKES = 10;
inline constexpr double MAX_KEPT_SECONDS = 60.0 * 60.0;

struct KeptTake {
    // The file's name inside the folder: "take-20261221T073946.123Z.take".
    std::string name;
    std::string date;  // "2026-12-21", local
    std::string time;  // "07:39", local
    double elapsed_s = 0.0;
    std::string language;
    bool operator==(const KeptTake&) const = default;
};

// Keeps the WAV body of a take recorded at `when`, then drops the oldest takes beyond the
// limits (never the new one; takes in flight neither count nor go). The new file's name; empty
// with `*error` set when it could not be written.
std::string keep_take(const std::string& wav, WallTime when, double elapsed_s,
                      const std::string& language, std::string* error);

// The same for a take about to be sent: its file stands like any kept take's, so that a run
// that ends before the answer leaves it kept for the next start, but this run does not list it
// until settle_take. Either settle_take or discard_take ends its flight.
std::string keep_take_in_flight(const std::string& wav, WallTime when, double elapsed_s,
                                const std::string& language, std::string* error);
// The take in flight failed: it is listed as kept from now on (the limits then apply to it).
void settle_take(const std::string& name);

// The kept takes, oldest first, without those in flight in this run; the oldest beyond the
// limits go first (an earlier run may have ended with takes in flight). Never throws.
std::vector<KeptTake> list_kept_takes();

// The take and its WAV body; nothing when the file is gone or is not a take.
struct KeptAudio {
    KeptTake take;
    std::string wav;
};
std::optional<KeptAudio> load_kept_take(const std::string& name);

// Removes the take's file (ending its flight); a name that is not a take's is left alone.
// False with `*error` set when the file stays.
bool discard_take(const std::string& name, std::string* error);

}  // namespace talvo
