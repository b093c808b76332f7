// The one-time sign-in codes the account endpoints hand out, per address.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace talvo::local {

class OtpStore {
  public:
    static constexpr double CODE_LIFETIME_S = 600;
    static constexpr int MAX_ATTEMPTS = 5;

    // A new 6-digit code for `email`, replacing any earlier one.
    std::string issue(const std::string& email, double now);
    // True once for the right code within its lifetime; wrong codes use up attempts.
    bool redeem(const std::string& email, const std::string& code, double now);

  private:
    struct Entry {
        std::string code;
        double expires = 0;
        int attempts = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> codes_;
};

}  // namespace talvo::local
