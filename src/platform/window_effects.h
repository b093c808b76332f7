// Desktop-window-manager touches. Every call ignores failures and is a no-op where the
// platform has no such service.
#pragma once

namespace talvo::platform {

// Makes the process system DPI aware (before any window exists).
void make_dpi_aware();
// Dark title bar and a violet border for the window with this native handle.
void dark_title_bar(void* native_window);
// Extends the frame of the window's parent into the client area (0, 0, 0, 1).
void extend_frame(void* native_window);

}  // namespace talvo::platform
