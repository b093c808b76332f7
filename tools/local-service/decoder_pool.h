// A pool of speech decoders, each with a worker thread of its own, that decodes the pieces of
// many takes side by side, first come first served.
//
// The pool makes its decoders when they are needed, one at a time on a thread of its own: while
// pieces wait or no decoder is left idle, up to its size (a pool without a first decoder makes
// none before its first piece). A decoder that cannot be made ends the growing (the pool keeps
// what it has; with none, every piece gets an empty text).
//
// Its workers run at the priority it is given: the service runs meeting chunks at a lower
// one than dictations, so that a dictation decoded beside a meeting chunk gets the processors
// first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace talvo::local {

// What a take's request says about its speech: the language code of the app's language table
// (empty: unknown), and the words and names the speaker may use, joined by commas (empty for
// none). A decoder uses what it can of them.
struct DecodeHints {
    std::string language;
    std::string vocabulary;
};

// One decoder: the words heard in 16 kHz mono samples. Used by one thread at a time.
class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual std::string decode(std::span<const int16_t> samples, const DecodeHints& hints) = 0;
};

class DecoderPool {
  public:
    // Makes one more decoder, or returns null (with `*error` set) when it cannot.
    using Factory = std::function<std::unique_ptr<Decoder>(std::string* error)>;
    // Gets a line for the service's console (the pool grew, a decoder could not be made);
    // called from the pool's own thread.
    using Report = std::function<void(const std::string& line)>;

    // `name` names the pool in the console's lines; `size` is at least 1; `nice` is added to
    // the workers' scheduling niceness (0 keeps the service's); `first`, when given, is the
    // pool's first decoder.
    DecoderPool(std::string name, Factory make, size_t size, int nice, Report report,
                std::unique_ptr<Decoder> first = nullptr);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // The texts of the pieces, in their order; each piece is decoded by whichever decoder is
    // free, with the take's `hints`. Blocks until all are done. Never throws.
    std::vector<std::string> decode(const std::vector<std::span<const int16_t>>& pieces,
                                    const DecodeHints& hints = {});

    // The most decoders the pool will hold (fewer once one could not be made).
    size_t size() const;
    // The decoders made so far.
    size_t decoders() const;

  private:
    struct Take {
        size_t remaining = 0;
    };
    struct Job {
        std::span<const int16_t> samples;
        const DecodeHints* hints;
        std::string* text;
        Take* take;
    };

    void add_worker(std::unique_ptr<Decoder> decoder);  // with mutex_ held
    void work(Decoder* decoder);
    void grow();
    bool wants_more() const;                        // with mutex_ held
    void finish(const Job& job, std::string text);  // with mutex_ held

    const std::string name_;
    Factory make_;
    const int nice_;
    Report report_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;  // a job, or the end, for the workers
    std::condition_variable done_cv_;  // a take is finished
    std::condition_variable grow_cv_;  // the grower may have to make a decoder
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<Decoder>> decoders_;
    std::vector<std::thread> workers_;
    size_t size_;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::thread grower_;
};

}  // namespace talvo::local
