// The one way a worker thread reaches the GUI thread.
#pragma once

#include <functional>

namespace talvo {

// Runs `fn` on the GUI thread later (queued); dropped when there is no application object.
void run_on_gui(std::function<void()> fn);
// Runs `fn` on the GUI thread and returns when it has finished (at once when called on the
// GUI thread). Returns false, without running it, when there is no application object.
bool run_on_gui_and_wait(const std::function<void()>& fn);
// Whether the calling thread is the GUI thread.
bool on_gui_thread();

}  // namespace talvo
