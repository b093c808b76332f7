/*
 * Runs jobs one by one on a single thread, with the lock released during each, so a job may itself
 * post more. Delayed jobs wait in a map sorted by due time and move to the back of the queue once
 * due. One lock guards both, and the thread sleeps while nothing is due.
 */
#include "core/device_worker.h"

#include <exception>

#include "core/log.h"

namespace talvo {

DeviceWorker::DeviceWorker(std::string what)
    : what_(std::move(what)), thread_([this](std::stop_token stop) { run(stop); }) {}

DeviceWorker::~DeviceWorker() {
    stop();
}

void DeviceWorker::stop() {
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard guard(lock_);
    // Set after the join, not before: a job still running during the stop can post another due
    // job, and the thread runs that too before it ends.
    joined_ = true;
    due_.clear();
    later_.clear();
    idle_.notify_all();
}

void DeviceWorker::post(Job job) {
    {
        std::lock_guard guard(lock_);
        if (joined_) return;
        due_.push_back(std::move(job));
        ++posted_;
    }
    wake_.notify_all();
}

void DeviceWorker::post_after(std::chrono::milliseconds delay, Job job) {
    {
        std::lock_guard guard(lock_);
        if (joined_) return;
        later_.emplace(Clock::now() + delay, std::move(job));
        ++posted_;
    }
    wake_.notify_all();
}

void DeviceWorker::wait_idle() {
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return joined_ || (due_.empty() && later_.empty() && !busy_); });
}

void DeviceWorker::run(std::stop_token stop) {
    std::unique_lock guard(lock_);
    for (;;) {
        // Jobs asked for later become due in their order of time.
        while (!later_.empty() && later_.begin()->first <= Clock::now()) {
            due_.push_back(std::move(later_.begin()->second));
            later_.erase(later_.begin());
        }
        if (due_.empty()) {
            if (stop.stop_requested()) break;
            // The wait watches this count rather than due_: a new delayed job leaves due_ empty,
            // yet may fall due before the time now slept towards.
            const unsigned seen = posted_;
            auto asked = [this, seen] { return posted_ != seen; };
            if (later_.empty()) {
                idle_.notify_all();
                wake_.wait(guard, stop, asked);
            } else {
                wake_.wait_until(guard, stop, later_.begin()->first, asked);
            }
            continue;
        }
        Job job = std::move(due_.front());
        due_.pop_front();
        // The running job is in neither queue, so without this flag wait_idle could return in the
        // middle of it.
        busy_ = true;
        guard.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log(what_ + ": " + e.what());
        } catch (...) {
            log(what_ + ": unknown error");
        }
        guard.lock();
        busy_ = false;
    }
    later_.clear();
    idle_.notify_all();
}

}  // namespace talvo
