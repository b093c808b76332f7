#include "meetings/meeting_record.h"

#include <set>

#include "core/gui_thread.h"
#include "meetings/meeting_parts.h"
#include "store/meeting_parts.h"
#include "store/record_files.h"

namespace talvo {

std::vector<std::pair<int, std::string>> untranscribed_parts(const Meeting& meeting) {
    std::set<int> chunks = meeting.missing;
    chunks.insert(meeting.pending.begin(), meeting.pending.end());
    std::vector<std::pair<int, std::string>> parts;
    for (int chunk : chunks) parts.emplace_back(chunk, missing_part_name(meeting.id, chunk));
    return parts;
}

Json meeting_record(WallTime now, int seconds, const std::string& transcript, long long words,
                    Json missing) {
    Json record = Json::object();
    record["date"] = format_local_time(now, "%Y-%m-%d");
    record["time"] = format_local_time(now, "%H:%M");
    record["duration_s"] = seconds;
    record["words"] = words;
    record["transcript"] = transcript;
    if (!missing.is_null()) record["missing"] = std::move(missing);
    return record;
}

Json meeting_record(const Meeting& meeting, int seconds, WallTime now,
                    const std::vector<std::pair<int, std::string>>& parts) {
    return meeting_record(now, seconds, meeting.transcript(), meeting.words,
                          parts.empty() ? Json() : missing_member(meeting.texts, parts));
}

namespace {

// The samples of answered chunks go once their texts are safe on disk; until then they stay.
void remove_answered(const MeetingPtr& meeting, const std::set<int>& chunks, bool safe) {
    if (!safe) {
        std::lock_guard lock(meeting->lock);
        meeting->answered.insert(chunks.begin(), chunks.end());
        return;
    }
    for (int chunk : chunks) remove_missing_part(missing_part_name(meeting->id, chunk));
}

// All of them, once the meeting's record holds their texts (or it is not saved at all).
void remove_answered(const MeetingPtr& meeting) {
    std::set<int> chunks;
    {
        std::lock_guard lock(meeting->lock);
        chunks.swap(meeting->answered);
    }
    remove_answered(meeting, chunks, true);
}

}  // namespace

void journal_meeting(const MeetingPtr& meeting) {
    if (!meeting || !meeting->journal || meeting->seconds <= MIN_SAVED_SECONDS) return;
    std::vector<std::pair<int, std::string>> parts;
    std::set<int> answered;
    {
        std::lock_guard lock(meeting->lock);
        if (meeting->recorded) return;
        parts = untranscribed_parts(*meeting);
        answered.swap(meeting->answered);
    }
    meeting->journal->save(
        meeting_record(*meeting, meeting->seconds, now_wall(), parts),
        [meeting, answered](bool written) { remove_answered(meeting, answered, written); });
}

void post_journal(const MeetingPtr& meeting) {
    run_on_gui([meeting] { journal_meeting(meeting); });
}

bool save_meeting(const MeetingPtr& meeting, int elapsed) {
    // The parts not transcribed: those that failed, and those a quit does not wait for.
    std::vector<std::pair<int, std::string>> parts;
    {
        std::lock_guard lock(meeting->lock);
        meeting->recorded = true;
        parts = untranscribed_parts(*meeting);
    }
    if (elapsed <= MIN_SAVED_SECONDS) {
        // A meeting that is not saved keeps none of its audio, and no journal.
        for (const auto& part : parts) remove_missing_part(part.second);
        if (meeting->journal) meeting->journal->remove();
        remove_answered(meeting);
        return false;
    }
    // The record, once the texts of its chunks have been appended: they were posted to the
    // GUI thread before the requests ended, so this call comes after them.
    Json record;
    if (!run_on_gui_and_wait(
            [&] { record = meeting_record(*meeting, elapsed, now_wall(), parts); }))
        record = meeting_record(now_wall(), elapsed, std::string(), 0, Json());
    // The journal holds the record that is saved, so that a journal left by an end of the
    // program between the save and its removal is known as saved at the next start; one
    // whose save failed stays for that start to save.
    const bool journaled = meeting->journal && meeting->journal->end_with(record);
    const bool appended = append_meeting(record);
    if (journaled || appended) remove_answered(meeting);
    if (appended && meeting->journal) meeting->journal->remove();
    return true;
}

}  // namespace talvo
