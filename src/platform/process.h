// How the process meets the system's signals, and what it leaves behind when it ends.
#pragma once

namespace talvo::platform {

// A file-size limit then makes a write fail like any other failed write (Linux: SIGXFSZ is
// ignored) instead of ending the process.
void ignore_file_size_signal();

// A descriptor that becomes readable when the system asks the process to end (Linux: SIGTERM,
// SIGINT or SIGHUP, which no longer end it by themselves); -1 where there is none. Made once.
int termination_request_fd();

// Gives the heap's free pages back to the system (Linux: malloc_trim; Windows: the CRT heap's
// free blocks). The program's code and data stay as they are. Safe from any thread; failures
// are ignored.
void return_free_heap();

// Leaves the clipboard's text readable after the process has ended (Windows: the clipboard's
// data is rendered for the system to keep). Called on the GUI thread just before the end.
void keep_clipboard_after_exit();

}  // namespace talvo::platform
