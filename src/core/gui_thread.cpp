#include "core/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
    return QMetaObject::invokeMethod(app, guarded, Qt::BlockingQueuedConnection);
}

}  // namespace talvo
