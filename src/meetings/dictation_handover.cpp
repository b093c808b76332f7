/*
 * Holds two replaceable callbacks behind one lock and runs the wanted one on the caller's thread.
 */
#include "meetings/dictation_handover.h"

#include <mutex>

namespace talvo {

namespace {
std::mutex entries_lock;
std::function<void()> close_entry;
std::function<void()> open_entry;

void call(const std::function<void()>& entry) {
    std::function<void()> fn;
    {
        // Only the copy is made under the lock; the entry runs after it, so it may install new
        // entries without a deadlock.
        std::lock_guard lock(entries_lock);
        fn = entry;
    }
    if (fn) fn();
}
}  // namespace

void set_dictation_stream_entries(std::function<void()> close, std::function<void()> open) {
    std::lock_guard lock(entries_lock);
    close_entry = std::move(close);
    open_entry = std::move(open);
}

void close_dictation_stream() {
    call(close_entry);
}

void open_dictation_stream() {
    call(open_entry);
}

}  // namespace talvo
