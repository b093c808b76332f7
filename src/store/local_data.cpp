/*
 * Empties the data directory while the program keeps running, then restores what the running copy
 * needs there. Failures are collected under the locks and logged after their release.
 */
#include "store/local_data.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/single_instance.h"
#include "platform/file_tree.h"
#include "store/file_locks.h"

namespace talvo {

namespace {

// Copies the UTF-8 bytes unchanged, so the log line does not depend on the system's narrow
// encoding.
std::string utf8_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

void delete_local_data() {
    std::vector<platform::RemovalFailure> failures;
    try {
        // scoped_lock acquires the seven locks with deadlock avoidance, whatever order other code
        // takes them in.
        std::scoped_lock locks(usage_lock(), stats_lock(), meetings_lock(), token_lock(),
                               vocab_lock(), corrections_lock(), kept_takes_lock());
        failures = platform::remove_contents(DATA_DIR());
        ensure_data_dir();
        // This copy still runs: a later start must find it.
        renew_instance_lock();
    } catch (const std::exception& e) {
        log(std::string("Delete Account: ") + e.what());
    }
    for (const platform::RemovalFailure& f : failures)
        log("Delete Account: cannot remove " + utf8_path(f.path) + ": " + f.error);
}

}  // namespace talvo
