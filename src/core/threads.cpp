/*
 * Runs background work in two forms that share one stop. start_job() gives each job a thread in a
 * global list, where the job marks itself ended and a later start_job() or stop_workers() joins
 * it; an OwnedThread keeps its own thread and enters a second list only on request. stop_workers()
 * first bars new starts, then asks all of these to end, and only then waits, up to one deadline.
 * Threads are joined without the workers' lock, since a job needs that lock to report its end.
 */
#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>
#include <system_error>

#include "core/log.h"

namespace talvo {

namespace {

// Runs a job's body; what escapes it is logged under the job's name.
template <typename Fn>
void guarded(const std::string& what, Fn&& fn) {
    // An exception that left a thread's function would end the whole process, so everything stops
    // here.
    try {
        fn();
    } catch (const std::exception& e) {
        log(what + ": " + e.what());
    } catch (...) {
        log(what + ": unknown failure");
    }
}

void log_cannot_start(std::string_view what, const std::exception& e) {
    // A system_error carries the system's own text in its code; other exceptions, such as a failed
    // allocation, have only what().
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    log(std::string(what) +
        ": cannot start a thread: " + (system ? system->code().message() : e.what()));
}

struct Job {
    std::string what;
    std::thread thread;
    bool ended = false;
};

// The program's workers: every job's thread until it is joined, and the owned threads of the
// objects that live as long as the process.
struct Workers {
    std::mutex lock;
    std::condition_variable ended_cv;
    // A list, because each running job keeps a reference to its entry, which must stay valid while
    // others are added or erased.
    std::list<Job> jobs;
    std::vector<OwnedThread*> owned;
    std::stop_source stop;
    std::atomic<bool> stopped{false};

    // The threads of the jobs that have ended, taken out of the list to be joined.
    std::vector<std::thread> take_ended() {
        std::vector<std::thread> ended;
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->ended) {
                ended.push_back(std::move(it->thread));
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }
};

Workers& workers() {
    // Never destroyed: a thread left running past the stop's bound may still end into it.
    static auto* w = new Workers;
    return *w;
}

// A std::thread destroyed while joinable terminates the process, so whatever take_ended() hands
// out must pass through here.
void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace

bool start_job(std::string_view what, std::function<void(std::stop_token)> fn) {
    Workers& w = workers();
    std::vector<std::thread> ended;
    bool started = false;
    {
        // Held until the new thread is stored in its entry. The job needs the same lock to set
        // ended, so even one that finishes at once cannot be taken out before job.thread is
        // assigned.
        std::lock_guard lock(w.lock);
        ended = w.take_ended();
        if (w.stopped) {
            log(std::string(what) + ": not started, Talvo is stopping");
        } else {
            Job& job = w.jobs.emplace_back();
            job.what = std::string(what);
            try {
                job.thread = std::thread(
                    [&w, &job, token = w.stop.get_token(), fn = std::move(fn)]() mutable {
                        guarded(job.what, [&] { fn(token); });
                        fn = nullptr;  // what the job holds goes on its own thread
                        std::lock_guard ended_lock(w.lock);
                        job.ended = true;
                        w.ended_cv.notify_all();
                    });
                started = true;
            } catch (const std::exception& e) {
                // The lock is still held, so the last entry is the one just added.
                w.jobs.pop_back();
                log_cannot_start(what, e);
            }
        }
    }
    join_all(ended);
    return started;
}

bool start_thread(std::string_view what, std::function<void()> fn) {
    if (!fn) return false;
    return start_job(what, [fn = std::move(fn)](std::stop_token) { fn(); });
}

// Reads an atomic, so a loop may ask often without taking the workers' lock.
bool stopping() {
    return workers().stopped.load();
}

std::stop_token program_stop_token() {
    Workers& w = workers();
    std::lock_guard lock(w.lock);
    return w.stop.get_token();
}

std::vector<std::string> stop_workers(StopClock::time_point deadline) {
    Workers& w = workers();
    std::vector<OwnedThread*> owned;
    {
        std::lock_guard lock(w.lock);
        // Set under the lock that start_job() checks it under: a job is either in the list already
        // and waited for below, or refused.
        w.stopped = true;
        owned = w.owned;
    }
    w.stop.request_stop();
    // Every thread is asked before the first is waited for, so they wind down side by side. The
    // deadline is one point in time, not a span for each. The copied pointers must stay valid
    // until this returns.
    for (OwnedThread* t : owned) t->request_stop();

    std::vector<std::string> still_running;
    for (OwnedThread* t : owned)
        if (!t->join_until(deadline)) still_running.push_back(t->what());
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(w.lock);
        w.ended_cv.wait_until(lock, deadline, [&] {
            return std::all_of(w.jobs.begin(), w.jobs.end(), [](const Job& j) { return j.ended; });
        });
        // Also reached when the deadline passes. With three jobs of which one still runs, two are
        // joined, and the third stays in the list and is named in the result.
        ended = w.take_ended();
        for (const Job& j : w.jobs) still_running.push_back(j.what);
    }
    join_all(ended);
    return still_running;
}

// Counts jobs alone: owned threads are left out, and so are ended jobs that still wait to be
// joined.
int running_workers() {
    Workers& w = workers();
    std::lock_guard lock(w.lock);
    return static_cast<int>(
        std::count_if(w.jobs.begin(), w.jobs.end(), [](const Job& j) { return !j.ended; }));
}

void restart_workers_for_tests() {
    Workers& w = workers();
    std::lock_guard lock(w.lock);
    w.stopped = false;
    // A requested stop source cannot be reset, so a new one takes its place; tokens handed out
    // earlier stay requested.
    w.stop = std::stop_source();
}

OwnedThread::~OwnedThread() {
    if (registered_) {
        Workers& w = workers();
        std::lock_guard lock(w.lock);
        std::erase(w.owned, this);
    }
    std::lock_guard lock(thread_lock_);
    // Unlike join_until(), this waits without a bound, so the loop must heed its stop token.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

bool OwnedThread::start(std::string_view what, std::function<void(std::stop_token)> fn,
                        bool with_workers) {
    std::lock_guard thread_lock(thread_lock_);
    // A second start while the loop runs gives true and drops the new fn.
    if (running()) return true;
    if (thread_.joinable()) thread_.join();
    if (stopping()) return false;  // quietly: a loop's owner may ask again at every use
    what_ = std::string(what);
    {
        std::lock_guard lock(state_->lock);
        // Set before the thread exists: set afterwards, it could overwrite the end of a very short
        // run, and running() would stay true for good.
        state_->ended = false;
    }
    try {
        thread_ = std::jthread(
            [state = state_, what = what_, fn = std::move(fn)](std::stop_token stop) mutable {
                guarded(what, [&] { fn(stop); });
                fn = nullptr;
                std::lock_guard lock(state->lock);
                state->ended = true;
                state->ended_cv.notify_all();
            });
    } catch (const std::exception& e) {
        std::lock_guard lock(state_->lock);
        state_->ended = true;
        log_cannot_start(what, e);
        return false;
    }
    // Registered once, however often the loop is restarted. The workers' lock is taken inside
    // thread_lock_ here, so nothing may take them the other way round; stop_workers() keeps to
    // this by working from a copy of the list.
    if (with_workers && !registered_) {
        Workers& w = workers();
        std::lock_guard lock(w.lock);
        w.owned.push_back(this);
        registered_ = true;
    }
    return true;
}

bool OwnedThread::running() const {
    std::lock_guard lock(state_->lock);
    return !state_->ended;
}

void OwnedThread::request_stop() {
    std::lock_guard lock(thread_lock_);
    thread_.request_stop();
}

bool OwnedThread::join_until(StopClock::time_point deadline) {
    request_stop();
    {
        std::unique_lock lock(state_->lock);
        // Waits on the state's lock alone, leaving thread_lock_ free for request_stop() from other
        // threads. Once ended is set, the join below has only the thread's last steps to wait for.
        if (!state_->ended_cv.wait_until(lock, deadline, [&] { return state_->ended; }))
            return false;
    }
    std::lock_guard lock(thread_lock_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return true;
}

}  // namespace talvo
