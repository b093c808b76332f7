// What identifies this computer on Linux: the systemd machine ID in place of the registry's
// machine GUID, the host name, and the address of a network card.
#include "platform/device_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <vector>

namespace talvo::platform {

namespace {

std::optional<std::string> first_line(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

// "aa:bb:cc:dd:ee:ff" as a 48-bit number, the first octet highest (the UUID node's order).
std::optional<std::uint64_t> parse_mac(const std::string& text) {
    if (text.size() != 17) return std::nullopt;
    std::uint64_t node = 0;
    for (size_t i = 0; i < 17; i += 3) {
        if (i + 2 < 17 && text[i + 2] != ':') return std::nullopt;
        const std::string octet = text.substr(i, 2);
        if (!std::all_of(octet.begin(), octet.end(),
                         [](unsigned char c) { return std::isxdigit(c) != 0; }))
            return std::nullopt;
        node = (node << 8) | std::stoul(octet, nullptr, 16);
    }
    return node;
}

}  // namespace

std::optional<std::string> machine_guid() {
    // Older systems keep it only in D-Bus's copy.
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto id = first_line(file)) return id;
    return std::nullopt;
}

std::string dns_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string host(name);
    return host.substr(0, host.find('.'));
}

std::optional<std::uint64_t> hardware_node() {
    // The cards in name order, so that the choice is the same on every call; a card's own
    // (universally administered) address before a made-up one, loopback and zero never.
    std::vector<std::filesystem::path> cards;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec))
        cards.push_back(entry.path());
    std::sort(cards.begin(), cards.end());
    std::optional<std::uint64_t> local;
    for (const auto& card : cards) {
        const auto text = first_line(card / "address");
        const auto node = text ? parse_mac(*text) : std::nullopt;
        if (!node || *node == 0) continue;
        const auto first_octet = static_cast<unsigned>(*node >> 40);
        if (first_octet & 0x01) continue;  // a multicast address is no card's own
        if (!(first_octet & 0x02)) return node;
        if (!local) local = node;
    }
    return local;
}

}  // namespace talvo::platform
