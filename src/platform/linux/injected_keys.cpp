#include "platform/linux/injected_keys.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace talvo::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Noted {
    InjectedKey key;
    Clock::time_point expires;
};

struct Notes {
    std::mutex mutex;
    std::deque<Noted> events;
};

Notes& notes() {
    static auto* n = new Notes;  // used by the hook thread until the process ends
    return *n;
}

}  // namespace

// Notes whose time is up; taking them off here too keeps the notes small without a hook.
void forget_expired(Notes& n, Clock::time_point now) {
    while (!n.events.empty() && n.events.front().expires < now) n.events.pop_front();
}

void note_injected(std::initializer_list<InjectedKey> events) {
    Notes& n = notes();
    const auto now = Clock::now();
    const auto expires = now + std::chrono::milliseconds(INJECTED_KEY_TTL_MS);
    std::lock_guard lock(n.mutex);
    forget_expired(n, now);
    for (const InjectedKey& key : events) n.events.push_back({key, expires});
}

bool take_injected(unsigned keycode, bool press) {
    Notes& n = notes();
    const auto now = Clock::now();
    std::lock_guard lock(n.mutex);
    forget_expired(n, now);
    // The first noted event of this key and direction: a user's event of the same key that
    // comes between is indistinguishable from it and changes the held keys the same way.
    for (auto it = n.events.begin(); it != n.events.end(); ++it) {
        if (it->key.keycode == keycode && it->key.press == press) {
            n.events.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace talvo::platform::x11
