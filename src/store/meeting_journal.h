// A recording meeting's journal: the meeting record it would be saved as now, rewritten as the
// meeting goes on, in a file of its own beside meetings.json ("meeting-<start>-journal.json",
// readable by the user alone), and removed once the meeting's record is in meetings.json. A
// journal left behind belongs to a meeting whose program ended before it saved it (killed,
// crashed, the power lost): the next start appends its record to meetings.json.
#pragma once

#include <functional>
#include <string>

#include "store/json_style.h"

namespace talvo {

// "meeting-20261221T073946.123Z-journal.json" for the meeting named by its start.
std::string meeting_journal_name(const std::string& meeting_id);
// Whether `name` is a journal's name.
bool is_meeting_journal_name(const std::string& name);

// Writes the record as the whole journal, atomically. False with `*error` set on failure.
bool save_meeting_journal(const std::string& name, const Json& record, std::string* error);
// Removes the journal; a name that is not a journal's is left alone.
void remove_meeting_journal(const std::string& name);

// Appends the record of each journal in the data directory to meetings.json, oldest first,
// under the meetings file's lock, and removes the journal, logging "Meeting recovered: {name}".
// A journal whose record meetings.json holds already (its program ended between the save and
// the removal) is only removed. A journal that cannot be read, or whose record cannot be
// written, stays for the next start; an unreadable one is logged. Journals that `in_use` names
// (meetings that still run) are left alone. Gives how many records were appended; never throws.
int recover_meeting_journals(const std::function<bool(const std::string&)>& in_use = {});

}  // namespace talvo
