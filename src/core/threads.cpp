/*
 * Runs work on detached threads and turns exceptions into log lines. The inner handlers cover the
 * work itself, the outer ones the creation of the thread.
 */
#include "core/threads.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.h"

namespace talvo {

bool start_thread(std::string_view what, std::function<void()> fn) {
    try {
        // The name is copied because `what` is only a view, whose text the detached thread may
        // outlive.
        std::thread([name = std::string(what), fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                log(name + ": " + e.what());
            } catch (...) {
                log(name + ": unknown failure");
            }
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        log(std::string(what) + ": cannot start a thread: " + e.code().message());
    } catch (const std::exception& e) {
        log(std::string(what) + ": cannot start a thread: " + e.what());
    }
    return false;
}

}  // namespace talvo
