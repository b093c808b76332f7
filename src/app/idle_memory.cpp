#include "app/idle_memory.h"

#include "core/threads.h"
#include "platform/process.h"

namespace talvo {

IdleMemory::IdleMemory(std::chrono::milliseconds quiet, std::function<bool()> busy, QObject* parent)
    : QObject(parent), _busy(std::move(busy)) {
    _timer.setSingleShot(true);
    _timer.setInterval(quiet);
    connect(&_timer, &QTimer::timeout, this, &IdleMemory::trim);
    _timer.start();
}

void IdleMemory::activity() {
    _timer.start();
}

void IdleMemory::trim() {
    if (_busy && _busy()) {
        _timer.start();
        return;
    }
    // Reading the process's mappings takes a few milliseconds: off the window's thread.
    start_thread("Idle memory", platform::trim_working_set);
}

}  // namespace talvo
