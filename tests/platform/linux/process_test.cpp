// Trimming the working set gives back the pages of read-only file mappings and keeps every byte
// the process holds, including the pages of a file mapping that were written before it was
// made read-only (as the loader does with a library's relocated data).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/process.h"

namespace talvo::platform {
namespace {

constexpr size_t FILE_BYTES = size_t{32} << 20;

// The resident kilobytes of the mapping that starts at `at`.
long resident_kb(const void* at) {
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) return -1;
    char line[4096];
    bool ours = false;
    long kb = -1;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        // A mapping's first line starts "start-end"; no field line parses so.
        if (std::sscanf(line, "%lx-%lx", &start, &end) == 2)
            ours = start == reinterpret_cast<unsigned long>(at);
        if (ours && std::sscanf(line, "Rss: %ld kB", &kb) == 1) break;
    }
    std::fclose(smaps);
    return kb;
}

class TrimWorkingSet : public testing::Test {
  protected:
    void SetUp() override {
        path =
            std::filesystem::temp_directory_path() / ("talvo-trim-" + std::to_string(::getpid()));
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<unsigned char> block(1 << 20);
        for (size_t i = 0; i < FILE_BYTES / block.size(); ++i) {
            for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<unsigned char>(i + j);
            ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        }
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
        std::filesystem::remove(path);
    }
    static unsigned long sum(const unsigned char* p, size_t n) {
        return std::accumulate(p, p + n, 0ul);
    }

    std::filesystem::path path;
    int fd = -1;
};

TEST_F(TrimWorkingSet, GivesBackReadOnlyFilePagesAndKeepsTheirContent) {
    void* mapped = ::mmap(nullptr, FILE_BYTES, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const unsigned long before = sum(bytes, FILE_BYTES);
    ASSERT_GT(resident_kb(mapped), 24 << 10);

    trim_working_set();
    EXPECT_LT(resident_kb(mapped), 8 << 10);
    EXPECT_EQ(sum(bytes, FILE_BYTES), before);
    ::munmap(mapped, FILE_BYTES);
}

TEST_F(TrimWorkingSet, KeepsPagesWrittenBeforeTheMappingWasMadeReadOnly) {
    void* mapped = ::mmap(nullptr, FILE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    // One written page among pages read from the file, then the whole mapping read-only.
    const unsigned long file_sum = sum(bytes, FILE_BYTES);
    std::memset(bytes + (1 << 20), 0xAB, 4096);
    ASSERT_EQ(::mprotect(mapped, FILE_BYTES, PROT_READ), 0);
    const unsigned long written_sum = sum(bytes, FILE_BYTES);
    ASSERT_NE(written_sum, file_sum);

    trim_working_set();
    EXPECT_EQ(bytes[(1 << 20) + 17], 0xAB);
    EXPECT_EQ(sum(bytes, FILE_BYTES), written_sum);
    ::munmap(mapped, FILE_BYTES);
}

TEST_F(TrimWorkingSet, TheHeapAndTheProgramWorkOnAfterwards) {
    std::vector<std::string> kept;
    {
        std::vector<std::string> freed;
        for (int i = 0; i < 20000; ++i)
            freed.push_back(std::string(512, static_cast<char>('a' + i % 26)));
        for (int i = 0; i < 20000; i += 100) kept.push_back(freed[i]);
    }
    trim_working_set();
    trim_working_set();
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], std::string(512, static_cast<char>('a' + (i * 100) % 26)));
}

}  // namespace
}  // namespace talvo::platform
