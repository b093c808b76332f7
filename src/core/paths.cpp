/*
 * Works out the program and data directories and builds file paths from them. Both are plain
 * globals without a lock, so init_paths() or set_data_dir() must run before other threads ask for
 * a path.
 */
#include "core/paths.h"

#include <system_error>

#include "platform/app_data_dir.h"
#include "platform/file_io.h"
#include "talvo/build_settings.h"

namespace talvo {

namespace fs = std::filesystem;

namespace {
fs::path g_base_dir;
fs::path g_data_dir;
}  // namespace

void init_paths() {
    fs::path exe = platform::executable_path();
    g_base_dir = exe.empty() ? fs::current_path() : exe.parent_path();
    auto root = platform::app_data_root();
    // Without an application-data root, the data directory lies inside the program directory.
    g_data_dir = (root ? *root : g_base_dir) / APP_DIR_NAME;
}

void set_data_dir(const fs::path& dir) {
    g_data_dir = dir;
}

const fs::path& BASE_DIR() {
    return g_base_dir;
}
const fs::path& DATA_DIR() {
    return g_data_dir;
}

fs::path data_file(std::string_view name) {
    return g_data_dir / fs::path(name);
}
fs::path base_file(std::string_view name) {
    return asset_file(g_base_dir, name);
}

fs::path asset_file(const fs::path& program_dir, std::string_view name) {
    fs::path beside = program_dir / fs::path(name);
    std::error_code ec;
    // With ec given, a failed check throws nothing and counts as absent.
    if (fs::exists(beside, ec) || !*settings::INSTALLED_ASSET_DIR) return beside;
    // Normalising folds "..": /opt/bin with ../share/talvo gives /opt/share/talvo.
    fs::path installed =
        (program_dir / settings::INSTALLED_ASSET_DIR / fs::path(name)).lexically_normal();
    return fs::exists(installed, ec) ? installed : beside;
}

bool ensure_data_dir(std::string* error) {
    const std::string failure = platform::make_private_dir(g_data_dir);
    if (failure.empty()) return true;
    if (error) *error = failure;
    return false;
}

}  // namespace talvo
