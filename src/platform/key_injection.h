// Synthetic key presses, received by the focused application as the user's own.
#pragma once

#include <string>

namespace talvo::platform {

// Ctrl down, V down, V up, Ctrl up, with no pause between them; only V down and V up when a Ctrl
// key is already held (the user's Ctrl then stays down). The keyboard hook does not report
// these events: they are the program's own.
// Returns an empty text on success, otherwise the failure's description.
std::string press_ctrl_v();

}  // namespace talvo::platform
