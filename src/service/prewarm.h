// The start-up warm-up of the shared session: one HEAD request to the dictation endpoint so
// that the first dictation finds an open TLS connection in the pool.
#pragma once

namespace talvo {

// Run once by start-up on a thread of its own. No authentication header, 5 s to connect and
// 5 s for the answer; the answer and every failure are ignored and nothing is logged.
void _prewarm();

}  // namespace talvo
