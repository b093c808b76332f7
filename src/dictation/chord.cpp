#include "dictation/chord.h"

#include <algorithm>

namespace talvo {

bool is_win_key(platform::Key key) {
    return std::find(WIN_KEYS.begin(), WIN_KEYS.end(), key) != WIN_KEYS.end();
}

bool is_ctrl_key(platform::Key key) {
    return std::find(CTRL_KEYS.begin(), CTRL_KEYS.end(), key) != CTRL_KEYS.end();
}

std::optional<Transition> Chord::press(platform::Key key) {
    pressed_keys_.insert(key);
    bool win = std::any_of(pressed_keys_.begin(), pressed_keys_.end(), is_win_key);
    bool ctrl = std::any_of(pressed_keys_.begin(), pressed_keys_.end(), is_ctrl_key);
    if (win && ctrl) return Transition::Start;
    return std::nullopt;
}

std::optional<Transition> Chord::release(platform::Key key) {
    bool was_win = is_win_key(key);
    pressed_keys_.erase(key);
    if (was_win) return Transition::Stop;
    return std::nullopt;
}

}  // namespace talvo
