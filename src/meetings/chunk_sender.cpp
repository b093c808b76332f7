#include "meetings/chunk_sender.h"

#include <cstdint>
#include <vector>

#include "core/gui_thread.h"
#include "core/log.h"
#include "core/threads.h"
#include "meetings/meeting_record.h"
#include "service/sign_in_prompt.h"
#include "service/transcription.h"
#include "store/meeting_parts.h"
#include "store/record_files.h"

namespace talvo {

void _tx_chunk(const MeetingPtr& meeting, int chunk_no, const Chunk& chunk,
               const CaptureFormat& format, const ChunkText& deliver) {
    std::vector<int16_t> samples;
    std::string error;
    if (!convert_chunk(chunk, format, &samples, &error)) {
        log("Meeting chunk error: " + error);
        return;
    }
    const std::string part = missing_part_name(meeting->id, chunk_no);
    const bool on_disk = save_missing_part(part, samples, &error);
    if (!on_disk) log("Meeting chunk: cannot keep its audio: " + error);
    if (on_disk) {
        {
            std::lock_guard lock(meeting->lock);
            meeting->pending.insert(chunk_no);
        }
        // Should the program end before the answer, the journal names the chunk's samples.
        post_journal(meeting);
    }
    // The request's end: kept as missing, or its file waits for the text's journal write.
    auto settle = [&](bool failed) {
        {
            std::lock_guard lock(meeting->lock);
            meeting->pending.erase(chunk_no);
            if (!on_disk || meeting->recorded || !failed) return;
            meeting->missing.insert(chunk_no);
        }
        log("Meeting chunk kept: " + part);
        post_journal(meeting);
    };
    const AnswerCheck answer = check_answer(post_meeting_chunk(samples, usage_language_code()));
    if (answer.answer == Answer::sign_in_required) {
        log("Meeting chunk: 401 — sign-in required");
        _prompt_sign_in();
        return settle(true);
    }
    if (!answer.ok()) {
        log("Meeting chunk error: " + answer.described());
        return settle(true);
    }
    {
        // A record already taken names this chunk as missing: its text comes with the retry.
        std::lock_guard lock(meeting->lock);
        if (meeting->recorded) return;
    }
    settle(false);
    if (on_disk) {
        // On the GUI thread before the text, whose journal write then removes the chunk's file
        // once it has completed; with no text, a journal write of its own does.
        run_on_gui([meeting, chunk_no] {
            std::lock_guard lock(meeting->lock);
            meeting->answered.insert(chunk_no);
        });
        if (answer.text.empty() || !deliver) post_journal(meeting);
    }
    if (!answer.text.empty() && deliver) deliver(answer.text, meeting, chunk_no);
}

void launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk, CaptureFormat format,
                  ChunkText deliver) {
    {
        std::lock_guard lock(meeting->lock);
        ++meeting->in_flight;
    }
    auto done = [meeting] {
        std::lock_guard lock(meeting->lock);
        --meeting->in_flight;
        meeting->changed.notify_all();
    };
    const bool started = start_thread(
        "Meeting chunk error",
        [meeting, chunk_no, chunk = std::move(chunk), format, deliver = std::move(deliver), done] {
            _tx_chunk(meeting, chunk_no, chunk, format, deliver);
            done();
        });
    if (!started) done();
}

}  // namespace talvo
