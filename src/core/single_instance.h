// One copy of the program per data directory (per user). The copy that starts first holds a
// lock file in the data directory for as long as it runs; a copy started while it runs asks it
// to show its dashboard and ends. The lock of a copy that was killed is taken over: the lock
// file names its process, which is gone. The request travels as a change of a small file
// beside the lock, which the running copy watches.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace talvo {

inline constexpr const char* INSTANCE_LOCK_FILE = ".talvo-instance.lock";
inline constexpr const char* SHOW_REQUEST_FILE = ".talvo-show-request";

enum class InstanceLock {
    Held,       // this process is the one copy
    OtherCopy,  // another copy runs on this data directory
    Failed,     // the lock file cannot be made; `*error` says why
};

// Takes the data directory's lock for the rest of the process. Never throws.
InstanceLock take_instance_lock(std::string* error);
// Whether this process holds the lock; work that belongs to the one copy alone (recovering
// what an earlier run left) runs only then. Any thread.
bool instance_lock_held();
// Releases the lock (the program ends, or a test does).
void release_instance_lock();
// The data directory was emptied under a held lock: its file is made again, so that a later
// start still finds this copy. Nothing when the lock is not held.
void renew_instance_lock();

// From a copy that did not get the lock: asks the running one to show its dashboard. False
// with `*error` set when the request could not be written.
bool ask_running_copy_to_show(std::string* error);

// In the copy that holds the lock, on the GUI thread: `show` runs on the GUI thread for every
// request of a later copy, and at once for one that came before this call. The watch lives as
// long as `parent`.
void watch_show_requests(QObject* parent, std::function<void()> show);

}  // namespace talvo
