// The paste: the text on the clipboard, then Ctrl+V pressed for the user.
#pragma once

#include <functional>
#include <string>

namespace talvo {

// Puts `text` on the clipboard as plain text (on the GUI thread, waiting until it is done),
// waits 80 ms, runs `before_keys` (when given), reads the clipboard back (on the GUI thread)
// and presses Ctrl+V when it holds the text. Returns an empty text on success, otherwise the
// failure's description; nothing is pressed when the clipboard does not hold the text. On X11
// the program owns the clipboard, so it stays readable afterwards.
std::string _paste_text(const std::string& text, const std::function<void()>& before_keys = {});

}  // namespace talvo
