// The one way a worker thread reaches the GUI thread.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

namespace talvo {

// Runs `fn` on the GUI thread later (queued); dropped when there is no application object.
void run_on_gui(std::function<void()> fn);
// Runs `fn` on the GUI thread and returns when it has finished (at once when called on the
// GUI thread). Returns false, without running it, when there is no application object, and
// gives up (false; `fn` never runs) once the program stops its workers, whose stop the GUI
// thread may be waiting for.
bool run_on_gui_and_wait(const std::function<void()>& fn);
// Whether the calling thread is the GUI thread.
bool on_gui_thread();

// The window (or other GUI object) that a worker's result is for, which may have gone by the
// time the result comes. Made on the GUI thread and copied into the job; the job reaches the
// object only through post(), and whether it is still there is asked on the GUI thread alone.
template <typename T>
class GuiTarget {
  public:
    explicit GuiTarget(T* object) : object_(std::make_shared<const QPointer<T>>(object)) {}

    // Runs `fn` with the object on the GUI thread later, unless the object has gone by then.
    template <typename Fn>
    void post(Fn&& fn) const {
        run_on_gui([object = object_, fn = std::forward<Fn>(fn)]() mutable {
            if (T* o = object->data()) fn(*o);
        });
    }

    // The object, or null when it has gone; on the GUI thread only (for a call that runs
    // whether the object is there or not).
    T* on_gui() const { return object_->data(); }

  private:
    std::shared_ptr<const QPointer<T>> object_;
};

}  // namespace talvo
