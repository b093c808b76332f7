/*
 * Reads and switches the log-in entry through the platform layer, always under STARTUP_NAME.
 */
#include "app/launch_at_login.h"

#include "platform/app_data_dir.h"
#include "platform/launch_at_login.h"

namespace talvo {

std::string _startup_exe() {
    const std::string path = platform::executable_path().string();
    std::string command_line;
    // Room for the two quotes: a 20-character path makes a 22-character command line.
    command_line.reserve(path.size() + 2);
    // Quoted so that a path with spaces stays one argument.
    command_line.push_back('"');
    command_line.append(path);
    command_line.push_back('"');
    return command_line;
}

bool _is_startup_enabled() {
    return platform::login_item_exists(STARTUP_NAME);
}

void _set_startup(bool enabled) {
    if (enabled)
        platform::write_login_item(STARTUP_NAME, _startup_exe());
    else
        platform::delete_login_item(STARTUP_NAME);
}

}  // namespace talvo
