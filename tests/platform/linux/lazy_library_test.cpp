// Libraries opened on first use: a library that is not there, or lacks a function, is a
// failure with its reason, never a crash; a function that is there works; the first use from
// many threads at once opens the library once and gives every thread the same table.
#include "platform/linux/lazy_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace talvo::platform {
namespace {

struct LoaderCase {
    const char* soname;
    const char* function;
    const char* error;  // the start of the reason; empty when the function is found
    const char* detail;
};

TEST(LibraryLoader, FindsTheFunctionOrSaysWhyNot) {
    const LoaderCase cases[] = {
        {"libtalvo-absent.so.9", "getpid",
         "Cannot load libtalvo-absent.so.9: ", "cannot open shared object file"},
        {"libc.so.6", "talvo_no_such_function",
         "Cannot load libc.so.6: ", "undefined symbol: talvo_no_such_function"},
        {"libc.so.6", "getpid", "", ""},
    };
    for (const LoaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.function);
        LibraryLoader library(c.soname);
        decltype(&::getpid) function = &::getpid;
        library.bind(function, c.function);
        if (*c.error == '\0') {
            EXPECT_EQ(library.error(), "");
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(function(), ::getpid());
            continue;
        }
        EXPECT_EQ(function, nullptr);
        EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
        EXPECT_NE(library.error().find(c.detail), std::string::npos) << library.error();
    }
}

struct Libc {
    decltype(&::getpid) getpid;
};

std::atomic<int> g_fills{0};

void fill_libc(LibraryLoader& library, Libc& table) {
    g_fills.fetch_add(1);
    library.bind(table.getpid, "getpid");
}

TEST(LazyLibrary, OpensOnceForThreadsThatComeTogether) {
    LazyLibrary<Libc> lib("libc.so.6", fill_libc);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const Libc*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[i] = lib.get();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_fills.load(), 1);
    EXPECT_EQ(lib.error(), "");
    for (const Libc* table : seen) {
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table, seen[0]);
    }
    EXPECT_EQ(seen[0]->getpid(), ::getpid());
}

TEST(LazyLibrary, AMissingLibraryStaysMissing) {
    LazyLibrary<Libc> lib("libtalvo-absent.so.9", fill_libc);
    EXPECT_EQ(lib.get(), nullptr);
    const std::string first = lib.error();
    EXPECT_EQ(first.rfind("Cannot load libtalvo-absent.so.9: ", 0), 0u) << first;
    EXPECT_EQ(lib.get(), nullptr);
    EXPECT_EQ(lib.error(), first);
}

}  // namespace
}  // namespace talvo::platform
