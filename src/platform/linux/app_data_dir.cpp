#include "platform/app_data_dir.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace talvo::platform {

namespace fs = std::filesystem;

std::optional<fs::path> app_data_root() {
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return fs::path(appdata);
    // A relative XDG_DATA_HOME counts as unset, so HOME decides instead.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

fs::path executable_path() {
    std::error_code ec;
    std::string p = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // A program file replaced while the program runs (a package upgrade) is shown with this
    // mark after its path; the path itself names the program that now stands there.
    constexpr std::string_view DELETED = " (deleted)";
    if (p.ends_with(DELETED)) p.resize(p.size() - DELETED.size());
    return p;
}

}  // namespace talvo::platform
