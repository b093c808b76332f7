// One meeting's own values. The page, its chunk threads and its finalize step share them
// through a shared pointer, so that a meeting that has stopped keeps its format, its texts and
// its requests apart from the next one.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meetings/chunk_audio.h"
#include "meetings/meeting_journal.h"

namespace talvo {

struct Meeting {
    // Fixed when the start has completed (after any fallback to the microphone).
    CaptureFormat format;

    // The GUI thread alone: the texts by chunk number (0 is the start's notice, the chunks
    // count from 1), in chunk order; the word count; the next chunk's number.
    std::vector<std::pair<int, std::string>> texts;
    long long words = 0;
    int next_chunk = 1;
    // The GUI thread alone: the seconds counted so far (all of them once it has stopped).
    int seconds = 0;

    // Names the meeting's files of parts not transcribed and its journal; fixed at the start.
    std::string id;
    // The record it would be saved as now, on disk while it records; set at the start.
    std::shared_ptr<MeetingJournal> journal;

    // Chunk requests under way, guarded by `lock`.
    std::mutex lock;
    std::condition_variable changed;
    int in_flight = 0;
    bool stop_waiting = false;  // quitting: the finalize step waits no longer
    // Guarded by `lock` too: the chunks whose samples wait on disk for their request, those
    // whose request failed (their samples stay), and whether the record has been taken, after
    // which a late answer leaves its chunk to the record's retry.
    std::set<int> pending;
    std::set<int> missing;
    // The chunks answered whose samples stay on disk until a journal write that holds their
    // text has completed (or the meeting's record is saved).
    std::set<int> answered;
    bool recorded = false;

    // Adds a text at its chunk's place (GUI thread).
    void add_text(int chunk, std::string text);
    // The texts joined with one line feed each (GUI thread).
    std::string transcript() const;
};

using MeetingPtr = std::shared_ptr<Meeting>;

}  // namespace talvo
