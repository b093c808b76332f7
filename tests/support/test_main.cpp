// Every test program ends as Talvo does: the workers that its cases left running are asked to
// stop and joined before any static object is destroyed. One that does not end in time fails
// the program, naming it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/threads.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Generous beside the program's own bound: a sanitizer build on a loaded machine is slow.
    const auto left = talvo::stop_workers(talvo::StopClock::now() + std::chrono::seconds(10));
    if (!left.empty()) {
        std::string names;
        for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
        std::fprintf(stderr, "test program: %s did not stop within 10 s\n", names.c_str());
        std::fflush(nullptr);
        std::_Exit(rc ? rc : 1);
    }
    return rc;
}
