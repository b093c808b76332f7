#include "meetings/meeting_journal.h"

#include <set>
#include <utility>

#include "core/log.h"
#include "core/single_instance.h"
#include "core/threads.h"
#include "store/meeting_journal.h"
#include "store/meeting_parts.h"

namespace talvo {

namespace {

// The journals of the meetings of this process.
std::mutex g_open_lock;
// A multiset, so two journals of the same name count separately and closing one leaves the name
// listed for the other.
std::multiset<std::string> g_open;  // guarded by g_open_lock

bool journal_open(const std::string& name) {
    std::lock_guard lock(g_open_lock);
    return g_open.contains(name);
}

}  // namespace

std::shared_ptr<MeetingJournal> MeetingJournal::open(const std::string& meeting_id) {
    return std::shared_ptr<MeetingJournal>(new MeetingJournal(meeting_journal_name(meeting_id)));
}

MeetingJournal::MeetingJournal(std::string name) : _name(std::move(name)) {
    std::lock_guard lock(g_open_lock);
    g_open.insert(_name);
}

MeetingJournal::~MeetingJournal() {
    std::lock_guard lock(g_open_lock);
    // Erasing through the iterator removes one entry; erasing by name would remove all equal ones.
    if (auto it = g_open.find(_name); it != g_open.end()) g_open.erase(it);
}

namespace {

void answer(std::vector<MeetingJournal::Written>& written, bool on_disk) {
    for (const MeetingJournal::Written& w : written)
        if (w) w(on_disk);
    written.clear();
}

}  // namespace

void MeetingJournal::save(Json record, Written written) {
    {
        std::unique_lock lock(_lock);
        if (_ended) {
            lock.unlock();
            if (written) written(false);
            return;
        }
        _next = std::move(record);
        if (written) _next_written.push_back(std::move(written));
        if (_writer) return;  // the running writer takes it next
        _writer = true;
    }
    if (start_thread("Meeting journal", [self = shared_from_this()] { self->_write_waiting(); }))
        return;
    std::vector<Written> dropped;
    {
        std::lock_guard lock(_lock);
        _writer = false;
        _next.reset();
        dropped.swap(_next_written);
        _changed.notify_all();
    }
    answer(dropped, false);
}

void MeetingJournal::_write_waiting() {
    for (;;) {
        Json record;
        std::vector<Written> written;
        {
            std::lock_guard lock(_lock);
            if (!_next) {
                _writer = false;
                _changed.notify_all();
                return;
            }
            record = std::move(*_next);
            _next.reset();
            written.swap(_next_written);
        }
        // Answered before the writer counts as done, so that the end of the journal comes
        // after them.
        answer(written, _write(record));
    }
}

bool MeetingJournal::_write(const Json& record) {
    std::string error;
    if (save_meeting_journal(_name, record, &error)) return true;
    // Once per meeting: a full disk would otherwise say so every ten seconds.
    if (!_failure_logged) log("Meeting journal: " + error);
    _failure_logged = true;
    return false;
}

void MeetingJournal::_end() {
    std::vector<Written> dropped;
    {
        std::unique_lock lock(_lock);
        _ended = true;
        _next.reset();
        dropped.swap(_next_written);
        _changed.wait(lock, [&] { return !_writer; });
    }
    answer(dropped, false);
}

bool MeetingJournal::end_with(const Json& record) {
    _end();
    return _write(record);
}

void MeetingJournal::remove() {
    _end();
    remove_meeting_journal(_name);
    // The meeting's record is saved (or it keeps none): the parts are tidied, its own included.
    tidy_meeting_parts(RETRYABLE_MEETINGS, [this](const std::string& name) {
        return name != _name && journal_open(name);
    });
}

bool MeetingJournal::writing() const {
    std::lock_guard lock(_lock);
    return _writer;
}

void recover_journals_at_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A journal is an earlier run's only while no copy of the program runs on this data
        // directory: the one that holds the single-copy lock is the only one that recovers.
        if (!instance_lock_held()) {
            log("Meeting recovery: another copy of Talvo may be recording, journals left alone");
            return;
        }
        recover_meeting_journals(journal_open);
        tidy_meeting_parts(RETRYABLE_MEETINGS, journal_open);
    });
}

}  // namespace talvo
