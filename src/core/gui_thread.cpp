#include "core/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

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
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const bool posted = QMetaObject::invokeMethod(
        app,
        [guarded, done] {
            guarded();
            std::lock_guard lock(done->lock);
            done->done = true;
            done->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return false;
    std::unique_lock lock(done->lock);
    done->cv.wait(lock, [&] { return done->done; });
    return true;
}

}  // namespace talvo
