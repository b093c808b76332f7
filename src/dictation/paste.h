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

// What a dictation's text is pasted as: with one space after it when it ends in a word or in a
// sentence's punctuation (. , ; : ! ? …), so that the next dictation into the same field does
// not stick to it. Scripts written without spaces between words (Chinese, Japanese, Thai and
// their like) and text that ends in white space get none. The history keeps the text itself.
std::string text_to_paste(const std::string& text);

}  // namespace talvo
