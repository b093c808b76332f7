// Trimming the working set gives back the pages of the program's and its libraries' files and
// keeps every byte the process holds: the heap, and the data the loader wrote into the
// program before making it read-only (its relocated constant tables).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace talvo::platform {
namespace {

// A table of pointers: the loader fills it in at start and then makes it read-only.
const char* const WORDS[] = {"alpha", "beta", "gamma", "delta"};
using Length = size_t (*)(const char*);
Length const LENGTH = std::strlen;

long status_kb(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            std::sscanf(line + n + 1, "%ld", &kb);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

TEST(TrimWorkingSet, GivesBackFilePagesAndKeepsWhatTheLoaderWrote) {
    const long before = status_kb("RssFile");
    trim_working_set();
    const long after = status_kb("RssFile");
    EXPECT_LT(after, before / 2) << "file pages before " << before << " kB, after " << after;

    EXPECT_STREQ(WORDS[0], "alpha");
    EXPECT_STREQ(WORDS[3], "delta");
    EXPECT_EQ(LENGTH(WORDS[2]), 5u);
    // A library loaded after the trim, and calls into it, work as before.
    void* math = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(math, nullptr);
    auto cube_root = reinterpret_cast<double (*)(double)>(dlsym(math, "cbrt"));
    ASSERT_NE(cube_root, nullptr);
    trim_working_set();
    EXPECT_DOUBLE_EQ(cube_root(27.0), 3.0);
}

TEST(TrimWorkingSet, TheHeapKeepsItsContent) {
    std::vector<std::string> kept;
    {
        std::vector<std::string> freed;
        for (int i = 0; i < 20000; ++i)
            freed.push_back(std::string(512, static_cast<char>('a' + i % 26)));
        for (int i = 0; i < 20000; i += 100) kept.push_back(freed[i]);
    }
    trim_working_set();
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], std::string(512, static_cast<char>('a' + (i * 100) % 26)));
}

}  // namespace
}  // namespace talvo::platform
