#include "app/idle_memory.h"

#include "core/threads.h"
#include "platform/process.h"

namespace talvo {

IdleMemory::IdleMemory(std::chrono::milliseconds quiet, QObject* parent) : QObject(parent) {
    _timer.setSingleShot(true);
    _timer.setInterval(quiet);
    // The heap's lock is taken while its arenas are walked: off the window's thread.
    connect(&_timer, &QTimer::timeout, this,
            [] { start_thread("Idle memory", platform::return_free_heap); });
    _timer.start();
}

void IdleMemory::activity() {
    _timer.start();
}

}  // namespace talvo
