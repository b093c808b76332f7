#include "platform/process.h"

#include <malloc.h>
#include <ole2.h>
#include <windows.h>

namespace talvo::platform {

void ignore_file_size_signal() {
    // Windows has no such signal: a write past a quota fails by itself.
}

int termination_request_fd() {
    return -1;
}

void return_free_heap() {
    // The C runtime's heap gives its free blocks back; the pages of loaded code stay.
    _heapmin();
}

void keep_clipboard_after_exit() {
    // The clipboard holds the program's data object; the system keeps a rendered copy.
    OleFlushClipboard();
}

}  // namespace talvo::platform
