// What makes every window work with the keyboard alone: buttons that Tab reaches and Space or
// Enter presses, the focus frame for keyboard focus only, lists whose rows the arrow keys walk,
// and Tab orders that follow the reading order of rows made after the window.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QAbstractButton;

namespace talvo {

// A button that Tab and Shift+Tab reach and Space or Enter press, with the keyboard's focus
// frame (mark_keyboard_focus). A click presses it without taking the focus.
void keyboard_button(QAbstractButton* button);

// A style-sheet rule that frames `selector` in `color` while it holds the keyboard's focus.
// The widget's own rule gives it a border of the same width (transparent where it shows none),
// so that the frame moves nothing.
QString focus_frame(const QString& selector, const char* color = nullptr);

// Gives `widget` the focus as a key does, with its focus frame, and scrolls it into view in
// the scroll area that holds it.
void focus_by_keyboard(QWidget* widget);

// Up and Down move the focus from `current` to the next item of `items` (the list's rows, top
// to bottom) above or below it, Home and End to the first and the last; other keys, and a
// `current` that is none of the items, do nothing. True when the key was taken.
bool step_focus(const std::vector<QWidget*>& items, QWidget* current, int key);

// Sets the Tab order to `items`, top to bottom, each followed by the widgets inside it that
// Tab reaches, and all of them after `after` (none: after the first item, wherever it is).
// Rows made after their window come last in its Tab order otherwise, whatever their place.
void chain_tab_order(QWidget* after, const std::vector<QWidget*>& items);

}  // namespace talvo
