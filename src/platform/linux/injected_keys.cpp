#include "platform/linux/injected_keys.h"

#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

// Xlibint.h is the one way to put a request of our own making on a display's queue. It comes
// last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace talvo::platform::x11 {

namespace {

// The marker: a NoOperation request of four words, the last three ours.
constexpr std::uint32_t MARKER_MAGIC = 0x54616c76;  // "Talv"
constexpr std::size_t MARKER_BYTES = 16;

struct Noted {
    std::uint32_t send;
    InjectedKey key;
};

struct Notes {
    std::mutex mutex;
    std::uint32_t last_send = 0;
    std::deque<Noted> events;  // in the order they were sent

    // Forgets the notes of `send` and of every send before it.
    void forget_up_to(std::uint32_t send) {
        while (!events.empty() && events.front().send <= send) events.pop_front();
    }
};

Notes& notes() {
    static auto* n = new Notes;  // used by the hook thread until the process ends
    return *n;
}

std::uint32_t word_at(const unsigned char* bytes, std::size_t index) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 4 * index, sizeof word);
    return word;
}

void send_marker(Display* dpy, std::uint32_t send) {
    LockDisplay(dpy);
    auto* req = static_cast<unsigned char*>(_XGetRequest(dpy, X_NoOperation, MARKER_BYTES));
    if (req) {
        const std::uint32_t words[3] = {MARKER_MAGIC, static_cast<std::uint32_t>(getpid()), send};
        std::memcpy(req + 4, words, sizeof words);
    }
    UnlockDisplay(dpy);
    SyncHandle();
}

}  // namespace

void send_own_keys(Display* display, std::initializer_list<InjectedKey> events) {
    Notes& n = notes();
    std::uint32_t send = 0;
    {
        std::lock_guard lock(n.mutex);
        send = ++n.last_send;
        // Without a hook to see the markers, only the latest sends are kept.
        if (send > MAX_OPEN_SENDS) n.forget_up_to(send - MAX_OPEN_SENDS);
        for (const InjectedKey& key : events) n.events.push_back({send, key});
    }
    for (const InjectedKey& key : events)
        XTestFakeKeyEvent(display, key.keycode, key.press ? True : False, CurrentTime);
    // The server turns each fake event into key events before it reads the next request of this
    // connection, so the marker comes after all of them.
    send_marker(display, send);
    XSync(display, False);
}

bool take_injected(unsigned keycode, bool press) {
    Notes& n = notes();
    std::lock_guard lock(n.mutex);
    // The first noted event of this key and direction: a user's event of the same key that
    // comes between is indistinguishable from it and changes the held keys the same way.
    auto it = std::find_if(n.events.begin(), n.events.end(), [&](const Noted& noted) {
        return noted.key.keycode == keycode && noted.key.press == press;
    });
    if (it == n.events.end()) return false;
    n.events.erase(it);
    return true;
}

bool take_marker(const unsigned char* request, std::size_t bytes) {
    if (bytes != MARKER_BYTES || request[0] != MARKER_REQUEST) return false;
    if (word_at(request, 1) != MARKER_MAGIC ||
        word_at(request, 2) != static_cast<std::uint32_t>(getpid()))
        return false;
    Notes& n = notes();
    std::lock_guard lock(n.mutex);
    n.forget_up_to(word_at(request, 3));
    return true;
}

}  // namespace talvo::platform::x11
