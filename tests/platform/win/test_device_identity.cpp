// This computer's identity. Where the runner knows the true values (the prefix's MachineGuid,
// the host's name, its network cards' addresses) it passes them in the environment and they
// must match; otherwise only their form is checked.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

#include "check.h"
#include "platform/device_identity.h"

using namespace talvo::platform;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool is_guid_text(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void guid() {
    const auto g = machine_guid();
    CHECK(g.has_value());
    if (!g) return;
    CHECK(is_guid_text(*g));  // exactly as stored: no terminating NUL, nothing trimmed
    if (const std::string expected = env("TALVO_CHECK_MACHINE_GUID"); !expected.empty())
        CHECK_EQ(*g, expected);
}

void host_name() {
    const std::string name = dns_host_name();
    CHECK(!name.empty());
    CHECK(name.find('\0') == std::string::npos);
    CHECK(name.find('.') == std::string::npos);
    if (const std::string expected = env("TALVO_CHECK_HOST_NAME"); !expected.empty())
        CHECK_EQ(lower(name), lower(expected));
}

void node() {
    const auto first = hardware_node();
    CHECK(first.has_value());
    if (!first) return;
    CHECK(*first < (std::uint64_t{1} << 48));
    CHECK_EQ(hardware_node().value_or(0), *first);  // the same card every time
    // The runner lists the network cards' addresses as 12 hex digits each.
    if (const std::string cards = env("TALVO_CHECK_NODES"); !cards.empty()) {
        bool matched = false;
        std::istringstream in(cards);
        for (std::string card; in >> card;)
            matched = matched || std::strtoull(card.c_str(), nullptr, 16) == *first;
        if (!matched)
            std::fprintf(stderr, "  node %llx is none of: %s\n",
                         static_cast<unsigned long long>(*first), cards.c_str());
        CHECK(matched);
    }
}

}  // namespace

int main() {
    guid();
    host_name();
    node();
    return check::summary("device identity");
}
