// An account test's world: the application, a temporary data directory with a private key
// folder for the token, a dashboard stand-in that counts what it was asked, and a way to act
// on a modal dialog while its exec() runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "core/handles.h"
#include "core/paths.h"
#include "desktop/desktop_env.h"
#include "support/program_log.h"
#include "support/ui_test_app.h"

namespace talvo::test {

struct FakeDashboard : DashboardHandle {
    std::atomic<int> refreshes{0};
    int onboardings = 0;
    void refresh_stats() override { ++refreshes; }
    void show_and_raise() override {}
    void show_onboarding() override { ++onboardings; }
    void show_update_banner(const std::string&, const std::string&) override {}
};

// Runs `step` with the modal dialog on top as soon as the event loop of the exec() that is
// about to start turns; call it right before the action that opens the dialog.
inline void on_next_modal(std::function<void(QDialog*)> step) {
    QTimer::singleShot(0, qApp, [step = std::move(step)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        EXPECT_NE(dialog, nullptr) << "no modal dialog is open";
        if (dialog) step(dialog);
    });
}

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class AccountFixture : public testing::Test {
  protected:
    void SetUp() override {
        ui_app();
        data_dir = root_.path() / "data";
        std::filesystem::create_directories(data_dir);
        set_data_dir(data_dir);
        // The token's key lives in the user's configuration folder, here a private one.
        setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        _dash = &dash;
    }
    void TearDown() override { _dash = nullptr; }

    std::filesystem::path file(std::string_view name) const {
        return data_dir / std::filesystem::path(name);
    }

    TempDir root_;
    std::filesystem::path data_dir;
    FakeDashboard dash;
};

}  // namespace talvo::test
