// The Win+Ctrl chord as a state machine over key events: which transitions the keys ask for.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/keyboard_hook.h"

namespace talvo {

enum class Transition { Start, Stop };

// How often a running recording asks the system whether a Windows key is still down.
inline constexpr std::chrono::milliseconds WIN_KEY_CHECK{250};

// The generic, left and right Windows keys, and the generic, left and right Ctrl keys.
inline constexpr std::array WIN_KEYS{platform::KEY_WIN, platform::KEY_LWIN, platform::KEY_RWIN};
inline constexpr std::array CTRL_KEYS{platform::KEY_CTRL, platform::KEY_LCTRL, platform::KEY_RCTRL};

bool is_win_key(platform::Key key);
bool is_ctrl_key(platform::Key key);

// Of the keys asked about, those the system has up at this moment (platform::keys_reported_up).
using KeysReportedUp = std::function<std::vector<platform::Key>(const std::vector<platform::Key>&)>;

// The keys held down, as the hook has seen them. Every press of any key while a Windows key
// and a Ctrl key are held asks for a start (auto-repeats included; a start during a recording
// does nothing); every release of a Windows key asks for a stop.
// The hook can miss a release, and a key it still counts as held would let the other key of
// the chord start a recording alone. So before a start the system is asked about the held
// keys: those it has up leave the set, and the start is asked for only if the chord is still
// held. The key of the press itself counts as down by the event's own word.
// A release the hook never sees (a Windows key let go while the hook is blind: the lock screen,
// the secure desktop, a switch of virtual terminals) would leave a recording on; while one
// runs, the system is asked every WIN_KEY_CHECK whether a Windows key is still down.
class Chord {
  public:
    Chord() = default;  // the events alone decide
    explicit Chord(KeysReportedUp keys_reported_up);

    std::optional<Transition> press(platform::Key key);
    std::optional<Transition> release(platform::Key key);
    // Asks the system whether every Windows key is up: then the take ends as their release
    // would have ended it (Stop). Nothing when a Windows key is down or the system cannot tell.
    // It reads no state of the events, so any thread may ask while the hook's thread runs.
    std::optional<Transition> check_win_keys() const;
    const std::set<platform::Key>& pressed_keys() const { return pressed_keys_; }

  private:
    bool chord_held() const;

    std::set<platform::Key> pressed_keys_;
    KeysReportedUp keys_reported_up_;
};

}  // namespace talvo
