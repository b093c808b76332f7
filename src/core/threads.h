// The program's background threads and their owners. Short jobs run on the program's workers,
// each on a thread of its own that the workers keep until it ends; a loop that lives as long as
// an object runs on an OwnedThread member of that object. The stop asks every one of them to
// end and joins them within a bound, so that no thread outlives main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvo {

using StopClock = std::chrono::steady_clock;

// Runs `fn` on one of the program's workers, a thread of its own. When the system cannot start
// one more thread, logs "{what}: cannot start a thread: {error}" and gives false; once the
// program stops, logs "{what}: not started, Talvo is stopping" and gives false; nothing is
// thrown. An exception that escapes `fn` is logged as "{what}: {error}" and ends that job alone.
bool start_thread(std::string_view what, std::function<void()> fn);
// The same for a job that watches for the stop: `fn` gets the program's stop token.
bool start_job(std::string_view what, std::function<void(std::stop_token)> fn);

// Whether the program has begun to stop its workers: long waits and requests give up.
bool stopping();
// The program's stop token: requested when the workers are asked to stop.
std::stop_token program_stop_token();

// Asks every worker to stop (stopping() is true from here on) and joins those that end by
// `deadline`. Gives the names of the jobs still running at the deadline (empty when all have
// ended); those threads are left to the process's end.
std::vector<std::string> stop_workers(StopClock::time_point deadline);
// How many workers run at this moment.
int running_workers();
// Lets workers start again after stop_workers() (a test program runs several stops).
void restart_workers_for_tests();

// A thread that an object owns for a loop as long as the object's life: started by start(),
// asked to end through its stop token, joined by join_until() or by the destructor.
class OwnedThread {
  public:
    OwnedThread() = default;
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts `fn` unless it runs already; false (logged as start_thread does) when the system
    // cannot start a thread or the program stops. A thread that has ended can be started
    // again. With `with_workers`, stop_workers() stops and joins it too (for an object that
    // lives as long as the process).
    bool start(std::string_view what, std::function<void(std::stop_token)> fn,
               bool with_workers = false);
    bool running() const;
    const std::string& what() const { return what_; }
    void request_stop();
    // Asks the thread to stop and joins it when it ends by `deadline`; false when it still
    // runs then (it is left to the process's end).
    bool join_until(StopClock::time_point deadline);

  private:
    struct State {
        std::mutex lock;
        std::condition_variable ended_cv;
        bool ended = true;
    };
    std::string what_;
    bool registered_ = false;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::mutex thread_lock_;  // guards thread_: start, stop and join may come from two threads
    std::jthread thread_;
};

}  // namespace talvo
