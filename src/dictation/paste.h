// The paste: the text on the clipboard, then Ctrl+V pressed for the user.
#pragma once

#include <string>

namespace talvo {

// Puts `text` on the clipboard as plain text (on the GUI thread, waiting until it is done),
// waits 80 ms and presses Ctrl+V. Returns an empty text on success, otherwise the failure's
// description. On X11 the program owns the clipboard, so it stays readable afterwards.
std::string _paste_text(const std::string& text);

}  // namespace talvo
