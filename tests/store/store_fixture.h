// A fresh data directory and key folder for each test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/paths.h"
#include "support/temp_dir.h"

namespace talvo::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Files in the data directory whose names begin with `prefix`, sorted.
inline std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test::make_temp_dir("talvo-store-");
        ASSERT_FALSE(root_.empty());
        data_dir_ = root_ / "data";
        config_dir_ = root_ / "config";
        fs::create_directories(data_dir_);
        set_data_dir(data_dir_);
#ifndef _WIN32
        // The token key lives in the user's configuration folder, here a private one.
        setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
#endif
    }

    void TearDown() override {
        set_wall_clock_for_tests(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path file(std::string_view name) const {
        return data_dir_ / fs::path(name);
    }

    fs::path root_;
    fs::path data_dir_;
    fs::path config_dir_;
};

}  // namespace talvo::testing
