// The thread on which an owner of sound devices opens, closes and follows them, so that no
// caller (the GUI thread least of all) waits for a device. Jobs run one at a time in the order
// they were asked for; a job may be asked for later (a poll). When the worker is destroyed,
// the jobs already due still run, those asked for later are dropped, and the thread is joined.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace talvo {

class DeviceWorker {
  public:
    using Job = std::function<void()>;
    // `what` names the worker in the log line of a job that failed.
    explicit DeviceWorker(std::string what);
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Any thread.
    void post(Job job);
    void post_after(std::chrono::milliseconds delay, Job job);
    // Returns once every job asked for so far has run, those asked for later included (and
    // those they ask for in turn). Not on the worker's own thread.
    void wait_idle();
    // Runs the jobs already due, drops those asked for later and joins the thread; nothing
    // runs on it afterwards. Not on the worker's own thread.
    void stop();
    bool on_worker() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    using Clock = std::chrono::steady_clock;
    void run(std::stop_token stop);

    const std::string what_;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Job> due_;                          // guarded by lock_
    std::multimap<Clock::time_point, Job> later_;  // guarded by lock_
    bool busy_ = false;                            // guarded by lock_
    unsigned posted_ = 0;                          // guarded by lock_: wakes the thread
    bool joined_ = false;                          // guarded by lock_: stop() has run
    std::jthread thread_;                          // last: stopped and joined first
};

}  // namespace talvo
