// The Win+Ctrl chord as a pure state machine over key events: which transitions the keys ask for.
#pragma once

#include <array>
#include <optional>
#include <set>

#include "platform/keyboard_hook.h"

namespace talvo {

enum class Transition { Start, Stop };

// The generic, left and right Windows keys, and the generic, left and right Ctrl keys.
inline constexpr std::array WIN_KEYS{platform::KEY_WIN, platform::KEY_LWIN, platform::KEY_RWIN};
inline constexpr std::array CTRL_KEYS{platform::KEY_CTRL, platform::KEY_LCTRL, platform::KEY_RCTRL};

bool is_win_key(platform::Key key);
bool is_ctrl_key(platform::Key key);

// The keys held down, as the hook has seen them. Every press of any key while a Windows key
// and a Ctrl key are held asks for a start (auto-repeats included; a start during a recording
// does nothing); every release of a Windows key asks for a stop.
class Chord {
  public:
    std::optional<Transition> press(platform::Key key);
    std::optional<Transition> release(platform::Key key);
    const std::set<platform::Key>& pressed_keys() const { return pressed_keys_; }

  private:
    std::set<platform::Key> pressed_keys_;
};

}  // namespace talvo
