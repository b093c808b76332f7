// A private desktop for a test program: Xvfb, and optionally PulseAudio with a virtual
// microphone, started by scripts/desktop-env and stopped by PID when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace talvo::test {

class DesktopEnv {
  public:
    struct Options {
        bool pulse = false;
        bool tray = false;
    };
    explicit DesktopEnv(Options options);
    ~DesktopEnv();
    DesktopEnv(const DesktopEnv&) = delete;
    DesktopEnv& operator=(const DesktopEnv&) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path& dir() const { return dir_; }
    // Starts the sound server for a desktop made without it (a server that comes after the
    // program); the test's own process uses it from now on.
    bool start_pulse();
    // Runs a shell command with this desktop's environment; returns its exit status.
    int run(const std::string& command) const;
    // Runs a shell command with this desktop's environment and gives its standard output.
    std::string output(const std::string& command) const;

  private:
    void use_env() const;

    std::filesystem::path dir_;
    bool ok_ = false;
};

// A fresh temporary folder, removed with its contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The contents of a file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace talvo::test
