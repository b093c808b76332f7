// A dashboard test's world: a temporary data directory, a fixed clock, and a tray stand-in
// that keeps the balloons it was asked to show.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "support/ui_test_app.h"

namespace talvo::test {

struct TrayMessage {
    std::string title, text;
    TrayIcon icon;
    int msecs;
};

class MessageLog : public TrayHandle {
  public:
    void show_message(const std::string& title, const std::string& text, TrayIcon icon,
                      int msecs) override {
        messages.push_back({title, text, icon, msecs});
    }
    std::vector<TrayMessage> messages;
};

class DashboardFixture : public testing::Test {
  protected:
    void SetUp() override {
        ui_app();
        set_data_dir(data_.path());
        // Noon, so that the local date is the same in every time zone's neighbourhood.
        set_wall_clock_for_tests([] { return WallTime(std::chrono::seconds(1767614400)); });
        today = today_str();
        yesterday = previous_day(today, 1);
        day_before = previous_day(today, 2);
        tomorrow = previous_day(today, -1);
    }
    void TearDown() override {
        _tray.store(nullptr);
        set_wall_clock_for_tests(nullptr);
    }
    void write(const char* file, const nlohmann::ordered_json& value) {
        std::ofstream(data_file(file), std::ios::binary | std::ios::trunc) << value.dump(2);
    }
    void write_raw(const char* file, const std::string& bytes) {
        std::ofstream(data_file(file), std::ios::binary | std::ios::trunc) << bytes;
    }

    TempDir data_;
    std::string today, yesterday, day_before, tomorrow;
};

}  // namespace talvo::test
