// How the process meets the system's signals, and what it leaves behind when it ends.
#pragma once

namespace talvo::platform {

// A file-size limit then makes a write fail like any other failed write (Linux: SIGXFSZ is
// ignored) instead of ending the process.
void ignore_file_size_signal();

// A descriptor that becomes readable when the system asks the process to end (Linux: SIGTERM,
// SIGINT or SIGHUP, which no longer end it by themselves); -1 where there is none. Made once.
int termination_request_fd();

// Gives back to the system the memory the process holds without using it now: free heap
// pages, and the pages of the program's and its libraries' code and constant data, which come
// back from the system's file cache when next used. Never drops a page whose content differs
// from its file. Safe from any thread; failures are ignored.
void trim_working_set();

// Leaves the clipboard's text readable after the process has ended (Windows: the clipboard's
// data is rendered for the system to keep). Called on the GUI thread just before the end.
void keep_clipboard_after_exit();

}  // namespace talvo::platform
