// How many decoders the machine can hold and use: one for every processor this process may
// run on (its affinity mask, which taskset sets), as long as all of them together take no more
// than half of the memory that is available.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo::local {

// The processors this process may run on (at least 1).
size_t usable_processors();
// The memory the system has available for new allocations (MemAvailable); 0 when unknown.
uint64_t available_memory_bytes();
// The process's resident anonymous memory (RssAnon); 0 when unknown.
uint64_t anonymous_memory_bytes();

// min(processors, available / 2 / decoder_bytes), at least 1; with an unknown memory figure
// only the processors count.
size_t pool_size(size_t processors, uint64_t available_bytes, uint64_t decoder_bytes);

}  // namespace talvo::local
