// The heap gives its free pages back and keeps every byte still in use. Built without the
// sanitizers, whose allocator replaces glibc's (tests/platform/linux/CMakeLists.txt).
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace talvo::platform {
namespace {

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

TEST(ReturnFreeHeap, FreePagesGoBackAndWhatIsKeptStays) {
    std::vector<std::string> kept;
    long before_free = 0;
    {
        // 40 MB in blocks small enough to come from the heap, not from a mapping of their own;
        // one in a hundred stays, so the heap cannot simply shrink from its top.
        std::vector<std::string> freed;
        for (int i = 0; i < 80000; ++i)
            freed.push_back(std::string(512, static_cast<char>('a' + i % 26)));
        for (int i = 0; i < 80000; i += 100) kept.push_back(freed[i]);
        before_free = status_kb("RssAnon");
    }
    return_free_heap();
    const long after = status_kb("RssAnon");
    EXPECT_LT(after, before_free - 20 * 1024)
        << "anonymous pages before " << before_free << " kB, after " << after << " kB";
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], std::string(512, static_cast<char>('a' + (i * 100) % 26))) << i;
}

}  // namespace
}  // namespace talvo::platform
