// The per-user entry that starts a program at log-in: on Windows the value under the current
// user's Run key, on Linux an XDG autostart entry. Every failure is silent.
#pragma once

#include <string>

namespace talvo::platform {

// Whether the entry `name` exists, whatever it holds.
bool login_item_exists(const std::string& name);
// Writes the entry `name` to run `command_line`, replacing what it held.
void write_login_item(const std::string& name, const std::string& command_line);
// Removes the entry `name`; an entry that is not there is no error.
void delete_login_item(const std::string& name);

}  // namespace talvo::platform
