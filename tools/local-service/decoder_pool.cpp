/*
 * Decodes takes through one shared queue: decode() adds a job per piece and sleeps until the
 * workers have counted its take down to zero, while a separate grower thread adds decoders as
 * demand rises. The queue, the decoder list and the counters are shared under mutex_, which is
 * released while a decoder is being made or is running. Jobs hold bare pointers into the waiting
 * decode() call, so a queued job has to be finished exactly once, even when no decoder can be
 * made.
 */
#include "decoder_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <system_error>

namespace talvo::local {

DecoderPool::DecoderPool(std::string name, Factory make, size_t size, int nice, Report report,
                         std::unique_ptr<Decoder> first)
    : name_(std::move(name)),
      make_(std::move(make)),
      nice_(nice),
      report_(std::move(report)),
      size_(size < 1 ? 1 : size) {
    // Held until the constructor ends, so the first worker and the grower cannot act on the pool
    // before it is set up.
    std::lock_guard lock(mutex_);
    decoders_.reserve(size_);
    workers_.reserve(size_);
    if (first) add_worker(std::move(first));
    if (decoders_.size() >= size_) return;
    try {
        grower_ = std::thread(&DecoderPool::grow, this);
    } catch (const std::system_error&) {
        size_ = decoders_.size();  // no more than it has
    }
}

DecoderPool::~DecoderPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    grow_cv_.notify_all();
    // The grower is joined first because it can still append to workers_; this waits for a decoder
    // it is in the middle of making. The workers empty the queue before they leave.
    if (grower_.joinable()) grower_.join();
    for (auto& w : workers_) w.join();
}

void DecoderPool::add_worker(std::unique_ptr<Decoder> decoder) {
    decoders_.push_back(std::move(decoder));  // room was reserved for all of them
    try {
        workers_.emplace_back(&DecoderPool::work, this, decoders_.back().get());
        ++idle_;
    } catch (const std::system_error&) {
        // A decoder without a thread is dropped, and lowering size_ to the current count keeps
        // wants_more() false from then on.
        decoders_.pop_back();
        size_ = decoders_.size();
    }
}

size_t DecoderPool::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

size_t DecoderPool::decoders() const {
    std::lock_guard lock(mutex_);
    return decoders_.size();
}

bool DecoderPool::wants_more() const {
    // An idle decoder for every waiting piece, and one to spare for the next take once the
    // pool is in use (an empty pool waits for its first piece).
    const size_t spare = decoders_.empty() ? 0 : 1;
    // With size_ 4 and one idle decoder, an empty queue gives 0 + 1 > 1, so nothing is made; once
    // that decoder takes a piece, 0 + 1 > 0 asks for another.
    return decoders_.size() < size_ && queue_.size() + spare > idle_;
}

void DecoderPool::finish(const Job& job, std::string text) {
    *job.text = std::move(text);
    // The take lives on the stack of decode(), which may return once this reaches zero and mutex_
    // is free, so the job's pointers must not be used after that.
    if (--job.take->remaining == 0) done_cv_.notify_all();
}

void DecoderPool::work(Decoder* decoder) {
    // Lowering the priority needs no privilege; a failure leaves the service's own.
    if (nice_ != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice_);
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            if (stopping_) return;
            work_cv_.wait(lock);
            continue;
        }
        const Job job = queue_.front();
        queue_.pop_front();
        --idle_;
        grow_cv_.notify_one();
        lock.unlock();
        std::string text;
        try {
            text = decoder->decode(job.samples, *job.hints);
        } catch (const std::exception&) {
            text.clear();  // a piece that cannot be decoded adds no words
        }
        lock.lock();
        ++idle_;
        finish(job, std::move(text));
    }
}

void DecoderPool::grow() {
    std::unique_lock lock(mutex_);
    while (true) {
        grow_cv_.wait(lock, [this] { return stopping_ || wants_more(); });
        if (stopping_) return;
        lock.unlock();
        std::string error;
        std::unique_ptr<Decoder> decoder;
        try {
            decoder = make_(&error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        if (stopping_) return;
        std::string line;
        if (decoder) {
            add_worker(std::move(decoder));
            line = "recogniser: " + std::to_string(decoders_.size()) + " of " +
                   std::to_string(size_) + " " + name_ + " decoders";
        } else {
            size_ = decoders_.size();
            line = "recogniser: no more " + name_ + " decoders (" + error + "); keeping " +
                   std::to_string(size_);
        }
        if (decoders_.empty()) {
            // Nothing will ever decode what waits: it gets no words.
            for (const Job& job : queue_) finish(job, "");
            queue_.clear();
        }
        // Reporting happens unlocked: a slow console does not hold up the workers, and a callback
        // that asks for size() does not deadlock.
        lock.unlock();
        work_cv_.notify_all();
        if (report_) report_(line);
        lock.lock();
    }
}

std::vector<std::string> DecoderPool::decode(const std::vector<std::span<const int16_t>>& pieces,
                                             const DecodeHints& hints) {
    try {
        std::vector<std::string> texts(pieces.size());
        if (pieces.empty()) return texts;
        Take take{pieces.size()};
        std::deque<Job> jobs;
        for (size_t i = 0; i < pieces.size(); ++i)
            jobs.push_back({pieces[i], &hints, &texts[i], &take});
        std::unique_lock lock(mutex_);
        // Checked under the same lock the grower holds when it gives up and clears the queue, so
        // no job is queued with nobody left to finish it.
        if (size_ == 0) return texts;  // no decoder could be made
        queue_.insert(queue_.end(), jobs.begin(), jobs.end());
        work_cv_.notify_all();
        grow_cv_.notify_one();
        done_cv_.wait(lock, [&] { return take.remaining == 0; });
        return texts;
    } catch (const std::exception&) {
        // The result here has no entries at all, not one empty text per piece, so a caller must
        // check its length before indexing.
        return {};
    }
}

}  // namespace talvo::local
