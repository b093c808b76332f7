/*
 * Sets up throwaway folders and a private desktop by running a shell script, and hands the results
 * to tests. The constructor makes a folder, has the script start the desktop there, then copies
 * the variables from the folder's env file into this process. Shell commands source that same
 * file, so both see one desktop.
 */
#include "desktop/desktop_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace talvo::test {

namespace fs = std::filesystem;

namespace {
// The environment variable wins over the built-in default, even when it is set but empty.
std::string source_dir() {
    const char* dir = std::getenv("TALVO_SOURCE_DIR");
    return dir ? dir : TALVO_SOURCE_DIR_DEFAULT;
}
}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "talvo-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the name is copied only afterwards; on failure path_
    // stays empty and the destructor removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

DesktopEnv::DesktopEnv(Options options) {
    std::string tmpl = (fs::temp_directory_path() / "talvo-desktop-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    std::string cmd = "bash '" + source_dir() + "/scripts/desktop-env' start '" + dir_.string() +
                      "'" + (options.pulse ? " --pulse" : "") + (options.tray ? " --tray" : "") +
                      " >/dev/null";
    // After a failed start dir_ remains set, so the destructor still runs the script's stop.
    ok_ = std::system(cmd.c_str()) == 0;
    if (ok_) use_env();
}

// The test's own process uses this desktop from now on.
void DesktopEnv::use_env() const {
    std::istringstream env(read_file(dir_ / "env"));
    for (std::string line; std::getline(env, line);) {
        if (line.rfind("export ", 0) != 0) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splits at the first equals sign: "export A=b=c" sets A to "b=c". Quotes are not
        // interpreted.
        setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
    }
}

bool DesktopEnv::start_pulse() {
    std::string cmd =
        "bash '" + source_dir() + "/scripts/desktop-env' pulse '" + dir_.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    use_env();
    return true;
}

DesktopEnv::~DesktopEnv() {
    if (dir_.empty()) return;
    std::string cmd =
        "bash '" + source_dir() + "/scripts/desktop-env' stop '" + dir_.string() + "'";
    // Stop comes before the removal because the script is given this folder.
    [[maybe_unused]] int rc = std::system(cmd.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

int DesktopEnv::run(const std::string& command) const {
    std::string cmd = ". '" + (dir_ / "env").string() + "' && " + command;
    int rc = std::system(cmd.c_str());
    // -1 means that the shell did not exit normally, for example when a signal ended it.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string DesktopEnv::output(const std::string& command) const {
    std::string cmd = ". '" + (dir_ / "env").string() + "' && " + command;
    std::string out;
    // A failed popen gives an empty string, just like a silent command.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

}  // namespace talvo::test
