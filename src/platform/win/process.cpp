#include "platform/process.h"

#include <ole2.h>
#include <windows.h>

namespace talvo::platform {

void ignore_file_size_signal() {
    // Windows has no such signal: a write past a quota fails by itself.
}

int termination_request_fd() {
    return -1;
}

void trim_working_set() {
    // The pages go to the system's standby list and come back with a soft fault.
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

void keep_clipboard_after_exit() {
    // The clipboard holds the program's data object; the system keeps a rendered copy.
    OleFlushClipboard();
}

}  // namespace talvo::platform
