#include "core/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/threads.h"

namespace talvo {

bool on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void run_on_gui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) return;
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

bool run_on_gui_and_wait(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    auto guarded = [&fn] {
        try {
            fn();
        } catch (...) {
        }
    };
    if (QThread::currentThread() == app->thread()) {
        guarded();
        return true;
    }
    // The wait is our own rather than a blocking queued call, so that the hand-over of `fn`
    // and of what it wrote is visible to the thread checker, which cannot see into Qt.
    // A wait given up at the stop leaves the call behind; it then runs nothing, since `fn` is
    // gone with the caller.
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        bool given_up = false;
    };
    auto done = std::make_shared<Done>();
    const bool posted = QMetaObject::invokeMethod(
        app,
        [guarded, done] {
            std::lock_guard lock(done->lock);
            if (done->given_up) return;
            guarded();
            done->done = true;
            done->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return false;
    std::unique_lock lock(done->lock);
    while (!done->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done->done; })) {
        if (stopping()) {
            done->given_up = true;
            return false;
        }
    }
    return true;
}

}  // namespace talvo
