/*
 * Turns key presses and releases into start and stop requests. Presses and releases edit one
 * unlocked set of held keys, so both must stay on one thread.
 */
#include "dictation/chord.h"

#include <algorithm>

namespace talvo {

bool is_win_key(platform::Key key) {
    return std::find(WIN_KEYS.begin(), WIN_KEYS.end(), key) != WIN_KEYS.end();
}

bool is_ctrl_key(platform::Key key) {
    return std::find(CTRL_KEYS.begin(), CTRL_KEYS.end(), key) != CTRL_KEYS.end();
}

Chord::Chord(KeysReportedUp keys_reported_up) : keys_reported_up_(std::move(keys_reported_up)) {}

bool Chord::chord_held() const {
    return std::any_of(pressed_keys_.begin(), pressed_keys_.end(), is_win_key) &&
           std::any_of(pressed_keys_.begin(), pressed_keys_.end(), is_ctrl_key);
}

std::optional<Transition> Chord::press(platform::Key key) {
    pressed_keys_.insert(key);
    // Ordinary typing ends here, so the system is asked only once the set holds a full chord.
    if (!chord_held()) return std::nullopt;
    if (keys_reported_up_) {
        std::vector<platform::Key> others;
        for (platform::Key held : pressed_keys_)
            if (held != key) others.push_back(held);
        // With a stale Ctrl in the set, pressing Windows gets this far; Ctrl is reported up and
        // erased, and no start follows.
        for (platform::Key up : keys_reported_up_(others)) pressed_keys_.erase(up);
        if (!chord_held()) return std::nullopt;
    }
    return Transition::Start;
}

std::optional<Transition> Chord::check_win_keys() const {
    if (!keys_reported_up_) return std::nullopt;
    const std::vector<platform::Key> win(WIN_KEYS.begin(), WIN_KEYS.end());
    // One key missing from the answer, say two of three, means no stop.
    if (keys_reported_up_(win).size() < win.size()) return std::nullopt;
    return Transition::Stop;
}

std::optional<Transition> Chord::release(platform::Key key) {
    bool was_win = is_win_key(key);
    pressed_keys_.erase(key);
    // Releasing Ctrl alone leaves a recording running.
    if (was_win) return Transition::Stop;
    return std::nullopt;
}

}  // namespace talvo
