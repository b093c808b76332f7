#include "platform/launch_at_login.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

// On Linux the log-in entry is an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute).
namespace talvo::platform {

namespace fs = std::filesystem;

namespace {

fs::path autostart_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config && fs::path(config).is_absolute()) return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return fs::path(home) / ".config" / "autostart";
}

fs::path entry_path(const std::string& name) {
    fs::path dir = autostart_dir();
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return dir / (name + ".desktop");
}

// A command line given as one double-quoted path (as on Windows) becomes one quoted argument
// of the Exec key: inside the quotes ", `, $ and \ take a backslash.
std::string exec_arguments(const std::string& command_line) {
    if (command_line.size() < 2 || command_line.front() != '"' || command_line.back() != '"')
        return command_line;
    std::string out = "\"";
    for (char c : command_line.substr(1, command_line.size() - 2)) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The string escapes of desktop entries (\\, \n, \t, \r), applied last, as readers undo them
// first.
std::string desktop_string(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The Exec value as written to the file: a literal % is doubled (field codes), then the string
// escapes.
std::string exec_value(const std::string& command_line) {
    std::string doubled;
    for (char c : exec_arguments(command_line)) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return desktop_string(doubled);
}

// The TryExec value for a command line that is one double-quoted path: the path itself, with
// the string escapes. Empty for any other command line.
std::string try_exec_value(const std::string& command_line) {
    if (command_line.size() < 3 || command_line.front() != '"' || command_line.back() != '"')
        return {};
    return desktop_string(command_line.substr(1, command_line.size() - 2));
}

}  // namespace

bool login_item_exists(const std::string& name) {
    const fs::path path = entry_path(name);
    if (path.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

void write_login_item(const std::string& name, const std::string& command_line) {
    const fs::path path = entry_path(name);
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return;
    // Written beside the entry and renamed over it, so that a reader never sees half a file.
    const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << name << "\n"
            << "Exec=" << exec_value(command_line) << "\n";
        // A program that is gone (its package removed) leaves an entry the session skips.
        if (const std::string program = try_exec_value(command_line); !program.empty())
            out << "TryExec=" << program << "\n";
        out << "Terminal=false\n"
            << "X-GNOME-Autostart-enabled=true\n";
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
}

void delete_login_item(const std::string& name) {
    const fs::path path = entry_path(name);
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace talvo::platform
