// Stand-ins for the overlay and the tray icon, which the dictation engine reaches only through
// their application-wide handles.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/handles.h"

namespace talvo::test {

struct FakeOverlay : OverlayHandle {
    std::mutex m;
    std::vector<std::string> states;
    void set_state(const std::string& s) override {
        std::lock_guard lock(m);
        states.push_back(s);
    }
};

struct FakeTray : TrayHandle {
    struct Message {
        std::string title, text;
        TrayIcon icon;
        int msecs;
    };
    std::vector<Message> messages;  // GUI thread only
    void show_message(const std::string& title, const std::string& text, TrayIcon icon,
                      int msecs) override {
        messages.push_back({title, text, icon, msecs});
    }
};

}  // namespace talvo::test
