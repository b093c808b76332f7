// The one QApplication of a ui test program, and waiting for queued work.
#pragma once

#include <QApplication>
#include <QRect>
#include <functional>

namespace talvo::test {

// The screen of the offscreen platform in these tests: its origin is not the desktop's.
inline const QRect TEST_SCREEN(200, 100, 1024, 768);

// Created on first use, on the offscreen platform with TEST_SCREEN (or on the X server of
// $DISPLAY when `x11` is true at that first call), with the program's style sheet applied.
QApplication& ui_app(bool x11 = false);

// A fixture's first member, so that the application exists before its widgets.
struct AppFirst {
    AppFirst() { ui_app(); }
};

// Runs the event loop until `done` holds or `ms` milliseconds have passed; gives `done()`.
bool wait_until(const std::function<bool()>& done, int ms = 3000);
// Runs the event loop for `ms` milliseconds.
void pump(int ms);

}  // namespace talvo::test
