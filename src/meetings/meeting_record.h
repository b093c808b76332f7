// What a meeting is saved as: its record, the journal that holds that record while it
// records, and the save of its finalize step.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "meetings/meeting.h"
#include "store/json_style.h"

namespace talvo {

// A meeting of more counted seconds than this is saved.
inline constexpr int MIN_SAVED_SECONDS = 5;

// The chunks of the meeting not transcribed, with their files: those whose request failed, and
// those whose request is under way (their samples are on disk). Under the meeting's lock.
std::vector<std::pair<int, std::string>> untranscribed_parts(const Meeting& meeting);

// The meeting record, saved at `now`; its members in their order.
Json meeting_record(WallTime now, int seconds, const std::string& transcript, long long words,
                    Json missing);
// The same from the meeting's texts, on the GUI thread, which owns them.
Json meeting_record(const Meeting& meeting, int seconds, WallTime now,
                    const std::vector<std::pair<int, std::string>>& parts);

// GUI thread: the record the meeting would be saved as now goes to its journal, once it has
// counted enough seconds to be saved at all, and until its finalize step has taken its record.
void journal_meeting(const MeetingPtr& meeting);
// The same from any other thread.
void post_journal(const MeetingPtr& meeting);

// The finalize step's save, on its thread, once the meeting's chunk requests have ended: a
// meeting of more than MIN_SAVED_SECONDS is saved with its texts (which the GUI thread owns)
// and the parts not transcribed, and its journal goes once the save stands; a shorter one
// keeps none of its audio and no journal. True when a record was saved.
bool save_meeting(const MeetingPtr& meeting, int elapsed);

}  // namespace talvo
