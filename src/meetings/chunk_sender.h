// The chunk send: a meeting's chunk converted, kept on disk while its request runs, sent with
// the meeting-chunk request, and its answer read. A chunk whose request fails, or that a quit
// cannot wait for, stays with the meeting for a retry.
#pragma once

#include <functional>
#include <string>

#include "meetings/chunk_audio.h"
#include "meetings/meeting.h"

namespace talvo {

// Where a chunk's text goes (from the chunk's thread): to its meeting, on the GUI thread.
using ChunkText =
    std::function<void(const std::string& text, const MeetingPtr& meeting, int chunk_no)>;

// On a chunk thread or the finalize thread; reads nothing but its arguments.
void _tx_chunk(const MeetingPtr& meeting, int chunk_no, const Chunk& chunk,
               const CaptureFormat& format, const ChunkText& deliver);

// Starts the chunk send on a thread of its own, counted in the meeting's requests under way
// until it has ended.
void launch_chunk(const MeetingPtr& meeting, int chunk_no, Chunk chunk, CaptureFormat format,
                  ChunkText deliver);

}  // namespace talvo
