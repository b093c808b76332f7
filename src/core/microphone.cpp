/*
 * Shares one capture stream among its holders, each with a tap and a notice. hold() and release()
 * change the holder list on the caller's thread and post the device work, so the stream itself is
 * opened, closed and followed on the worker without a lock. Blocks go from the sound thread
 * through deliver() straight to the taps. A lost stream is posted to the worker, which closes it,
 * tells the holders and starts the follower.
 */
#include "core/microphone.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace talvo {

namespace {

// The host may deliver larger blocks less often: a stream that woke every few milliseconds
// would keep a core busy while nobody speaks.
constexpr double SUGGESTED_LATENCY_S = 0.1;
// A stream that has delivered a block within this time is working.
constexpr long long DELIVERING_MS = 1000;

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Microphone::Microphone()
    : follower_(worker_, DeviceFollower::Steps{
                             [this] { return open_stream(); },
                             [this] { tell(Event::followed, std::string()); },
                             [this](const std::string& error) { tell(Event::gave_up, error); },
                         }) {}

Microphone::~Microphone() {
    {
        std::lock_guard guard(lock_);
        holders_.clear();
    }
    // The stream closes on the worker, which then ends.
    worker_.post([this] {
        follower_.cancel();
        close_stream();
    });
}

int Microphone::hold(Tap tap, Notice notice) {
    auto holder = std::make_shared<Holder>();
    holder->tap = std::move(tap);
    holder->notice = std::move(notice);
    {
        std::lock_guard guard(lock_);
        holder->id = ++next_id_;
        holders_.push_back(holder);
    }
    // The job shares ownership of the holder, so a release before its turn still leaves serve() a
    // valid object, with alive false.
    worker_.post([this, holder] { serve(holder); });
    return holder->id;
}

// Must not be called from the hold's own tap or notice: calls counts that very call, so the wait
// for 0 would never end. An unknown or already released number does nothing.
void Microphone::release(int hold) {
    HolderPtr holder;
    {
        std::lock_guard guard(lock_);
        const auto it = std::find_if(holders_.begin(), holders_.end(),
                                     [hold](const HolderPtr& h) { return h->id == hold; });
        if (it == holders_.end()) return;
        holder = *it;
        holders_.erase(it);
    }
    // A block or a notice under way on another thread ends first; none begins after this.
    holder->alive.store(false);
    while (holder->calls.load() > 0) std::this_thread::yield();
    worker_.post([this] { settle_holders(); });
}

void Microphone::restart() {
    worker_.post([this] {
        // close_stream() sets the time to 0, so a stream still without a block counts as silent.
        // With the last block at 5000 ms, a call at 5900 keeps the stream and one at 6000 reopens
        // it.
        if (stream_ && steady_ms() - last_block_ms_.load() < DELIVERING_MS) return;
        follower_.cancel();
        close_stream();
        if (holders().empty()) return;
        const std::string error = open_stream();
        tell(error.empty() ? Event::opened : Event::open_failed, error);
    });
}

std::vector<Microphone::HolderPtr> Microphone::holders() const {
    std::lock_guard guard(lock_);
    return holders_;
}

void Microphone::deliver(const float* samples, std::size_t frames) {
    last_block_ms_.store(steady_ms(), std::memory_order_relaxed);
    for (const HolderPtr& holder : holders()) {
        // Counted before alive is read: either release() sees the count and waits, or this thread
        // sees alive false and skips the tap. In the other order a tap could start after release()
        // returned.
        ++holder->calls;
        if (holder->alive.load() && holder->tap) holder->tap(samples, frames);
        --holder->calls;
    }
}

void Microphone::tell(Event event, const std::string& detail) {
    for (const HolderPtr& holder : holders()) {
        ++holder->calls;
        if (holder->alive.load() && holder->notice) holder->notice(event, detail);
        --holder->calls;
    }
}

std::string Microphone::open_stream() {
    if (stream_) return {};
    platform::InputFormat format;
    format.rate = MIC_RATE;
    format.channels = 1;
    format.suggested_latency_s = SUGGESTED_LATENCY_S;
    std::string error;
    const unsigned no = ++stream_no_;
    stream_ = platform::open_default_input(
        format, [this](const float* samples, std::size_t frames) { deliver(samples, frames); },
        &error,
        [this, no](const std::string& reason) {
            // On the sound system's thread: the stream is closed on the worker.
            worker_.post([this, no, reason] {
                // The report may run after a restart: if stream 3 was lost but 4 stands by now, 3
                // != 4 drops it and the new stream stays.
                if (no != stream_no_ || !stream_) return;
                close_stream();
                tell(Event::lost, reason);
                if (!holders().empty()) follower_.lost();
            });
        });
    if (!stream_ && error.empty()) error = "the stream could not be opened";
    open_.store(stream_ != nullptr);
    return stream_ ? std::string() : error;
}

void Microphone::close_stream() {
    stream_.reset();
    open_.store(false);
    // Cleared so that restart() does not credit the next stream with an old block.
    last_block_ms_.store(0);
}

void Microphone::serve(const HolderPtr& holder) {
    if (!holder->alive.load()) return settle_holders();
    if (follower_.following()) return;  // it hears how the following ends
    const std::string error = open_stream();
    ++holder->calls;
    if (holder->alive.load() && holder->notice)
        holder->notice(error.empty() ? Event::opened : Event::open_failed, error);
    --holder->calls;
}

void Microphone::settle_holders() {
    // Checked on the worker, not in release(): a hold taken before this job runs keeps the stream
    // open without a gap.
    if (!holders().empty()) return;
    follower_.cancel();
    close_stream();
}

Microphone& microphone() {
    static Microphone instance;
    return instance;
}

}  // namespace talvo
