// How the local-service fixture makes its folder and runs the service's process. The service
// is a Linux program: the Linux tests start it as a child; the Windows tests, under Wine, start
// it through the Linux shell (Wine runs Linux programs that a Windows program starts) and reach
// its files through Wine's Z: drive.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvo::test {

// A new private folder for the service's state; empty on failure.
std::filesystem::path make_state_dir();
// A Linux path as the tests open it (on Windows, on the Z: drive).
std::filesystem::path host_path(const std::string& linux_path);
// A path of the tests as the service's process sees it.
std::string service_path(const std::filesystem::path& path);
// Starts `args` (the executable first), its output appended to `console`; its process ID, or
// -1. `tsan_suppressions` is added to a ThreadSanitizer build's options.
long spawn_service(const std::vector<std::string>& args, const std::filesystem::path& console,
                   const std::string& tsan_suppressions);
// Whether the process has ended.
bool service_ended(long pid);
// Asks the process to end, and ends it when it has not after 10 s.
void stop_service(long pid);

}  // namespace talvo::test
