// Starting the program's background threads, none of them waited for.
#pragma once

#include <functional>
#include <string_view>

namespace talvo {

// Runs `fn` on a detached thread of its own. When the system cannot start one more thread,
// logs "{what}: cannot start a thread: {error}" and gives false; nothing is thrown. An
// exception that escapes `fn` is logged as "{what}: {error}" and ends that thread alone.
bool start_thread(std::string_view what, std::function<void()> fn);

}  // namespace talvo
