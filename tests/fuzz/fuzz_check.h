// The failing check of every fuzz target: prints what broke and aborts, so libFuzzer keeps
// the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace talvo::fuzz {

inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

}  // namespace talvo::fuzz
