// X server helpers for the ui tests: the focused window, and a window manager of our own.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvo::test {

// The X window that holds the keyboard focus on $DISPLAY; 0 when there is no display.
unsigned long x_focus_window();

// How many mapped windows on $DISPLAY (shown or inside an unshown parent) have this name and
// size.
int x_mapped_windows(const std::string& name, int width, int height);

// Starts openbox on $DISPLAY with `home` as its home folder and waits until it manages the
// screen. Gives its PID, or -1 when it did not come up.
pid_t start_window_manager(const std::string& home);
// Ends the process started above.
void stop_process(pid_t pid);

}  // namespace talvo::test
