// The journal of one meeting as it records: the record it would be saved as now goes to its
// journal file (store/meeting_journal.h) on a worker, so the GUI thread never waits for the
// disk, and in the order given, so a later record is never overwritten by an older one. The
// finalize step ends it with the record it saves and removes it once that is saved.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/json_style.h"

namespace talvo {

class MeetingJournal : public std::enable_shared_from_this<MeetingJournal> {
  public:
    // The journal of the meeting named by `meeting_id`; nothing is written yet. While it
    // exists, the start's recovery leaves its file alone.
    static std::shared_ptr<MeetingJournal> open(const std::string& meeting_id);
    ~MeetingJournal();
    MeetingJournal(const MeetingJournal&) = delete;
    MeetingJournal& operator=(const MeetingJournal&) = delete;

    const std::string& name() const { return _name; }

    // Once the record given is on disk (true), or will never be (false).
    using Written = std::function<void(bool)>;
    // Any thread; returns at once. A worker writes the record after every record given before
    // it; one still waiting is replaced by the newer, which then answers its `written` too (the
    // newer record holds all that the older one did). Ignored once the journal has ended.
    void save(Json record, Written written = {});
    // Ends the journal: later saves are ignored and a write under way is waited for; then the
    // record is written on the calling thread. False when that write failed.
    bool end_with(const Json& record);
    // Ends the journal, as above, and removes its file.
    void remove();
    // A write is under way or waiting.
    bool writing() const;

  private:
    explicit MeetingJournal(std::string name);
    void _end();
    void _write_waiting();
    bool _write(const Json& record);

    const std::string _name;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::optional<Json> _next;  // guarded by _lock, as are its answers and the two flags
    std::vector<Written> _next_written;
    bool _writer = false;
    bool _ended = false;
    bool _failure_logged = false;  // the writer's alone (one at a time)
};

// Once per process, on a worker (the first caller does it, any other waits for it): the
// journals that earlier runs left are recovered into meetings.json, by the copy that holds the
// single-copy lock alone (core/single_instance.h).
void recover_journals_at_start();

}  // namespace talvo
